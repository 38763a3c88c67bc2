// The system's message texts (FormatMessageW with FORMAT_MESSAGE_FROM_SYSTEM)
// for the error codes the program can meet, in English and German, each
// ending in CR LF as Windows' texts do; LocalAlloc and LocalFree for the
// buffers it allocates.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Builds system error texts from a fixed, read-only table, so no lock is needed. FormatMessageW
// checks the flags, finds the row for the code, has TableLanguage reduce the requested language to
// one of the two table languages, and gets the matching column from TextIn. It then adds the line
// ending and copies the result either into the caller's buffer or into a block from LocalAlloc,
// which the caller gives back through LocalFree. Every failure returns 0 with the thread's last
// error set.
struct SystemMessage {
  // The look-up key, compared for equality with the messageId passed in. Each code stands in one
  // row only.
  DWORD code;
  // Stored without the CR LF, which FormatMessageW appends; a text that carried its own would end
  // in two.
  const wchar_t* english;
  // Must not be null in any row, nor may the English text: FormatMessageW builds a std::wstring
  // straight from the pointer.
  const wchar_t* german;
};

// The rows are in ascending order for the reader only; the search is linear and does not rely on
// it. A new row needs both texts.
const SystemMessage kMessages[] = {
    {0, L"The operation completed successfully.", L"Der Vorgang wurde erfolgreich beendet."},
    {1, L"Incorrect function.", L"Unzulässige Funktion."},
    {2, L"The system cannot find the file specified.", L"Das System kann die angegebene Datei nicht finden."},
    {3, L"The system cannot find the path specified.", L"Das System kann den angegebenen Pfad nicht finden."},
    {4, L"The system cannot open the file.", L"Das System kann die Datei nicht öffnen."},
    {5, L"Access is denied.", L"Zugriff verweigert"},
    {6, L"The handle is invalid.", L"Das Handle ist ungültig."},
    {8, L"Not enough storage is available to process this command.",
     L"Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten."},
    {13, L"The data is invalid.", L"Die Daten sind unzulässig."},
    {14, L"Not enough storage is available to complete this operation.",
     L"Nicht genügend Speicher verfügbar, um diesen Vorgang abzuschließen."},
    {15, L"The system cannot find the drive specified.", L"Das System kann das angegebene Laufwerk nicht finden."},
    {18, L"There are no more files.", L"Es sind keine weiteren Dateien vorhanden."},
    {19, L"The media is write protected.", L"Der Datenträger ist schreibgeschützt."},
    {21, L"The device is not ready.", L"Das Gerät ist nicht bereit."},
    {23, L"Data error (cyclic redundancy check).", L"Datenfehler (CRC-Prüfung)."},
    {27, L"The drive cannot find the sector requested.", L"Das Laufwerk kann den angeforderten Sektor nicht finden."},
    {29, L"The system cannot write to the specified device.",
     L"Das System kann nicht auf das angegebene Gerät schreiben."},
    {30, L"The system cannot read from the specified device.",
     L"Das System kann nicht vom angegebenen Gerät lesen."},
    {31, L"A device attached to the system is not functioning.",
     L"Ein an das System angeschlossenes Gerät funktioniert nicht."},
    {32, L"The process cannot access the file because it is being used by another process.",
     L"Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird."},
    {38, L"Reached the end of the file.", L"Das Dateiende wurde erreicht."},
    {50, L"The request is not supported.", L"Die Anforderung wird nicht unterstützt."},
    {55, L"The specified network resource or device is no longer available.",
     L"Die angegebene Netzwerkressource bzw. das angegebene Gerät ist nicht mehr verfügbar."},
    {80, L"The file exists.", L"Die Datei ist vorhanden."},
    {87, L"The parameter is incorrect.", L"Falscher Parameter."},
    {112, L"There is not enough space on the disk.", L"Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden."},
    {120, L"This function is not supported on this system.", L"Diese Funktion wird auf diesem System nicht unterstützt."},
    {121, L"The semaphore timeout period has expired.", L"Das Zeitlimit für die Semaphore wurde erreicht."},
    {122, L"The data area passed to a system call is too small.",
     L"Der an einen Systemaufruf übergebene Datenbereich ist zu klein."},
    {123, L"The filename, directory name, or volume label syntax is incorrect.",
     L"Die Syntax für den Dateinamen, Verzeichnisnamen oder die Datenträgerbezeichnung ist falsch."},
    {126, L"The specified module could not be found.", L"Das angegebene Modul wurde nicht gefunden."},
    {127, L"The specified procedure could not be found.", L"Die angegebene Prozedur wurde nicht gefunden."},
    {131, L"An attempt was made to move the file pointer before the beginning of the file.",
     L"Es wurde versucht, den Dateizeiger vor den Dateianfang zu setzen."},
    {158, L"The segment is already unlocked.", L"Das Segment ist bereits entsperrt."},
    {170, L"The requested resource is in use.", L"Die angeforderte Ressource wird bereits verwendet."},
    {183, L"Cannot create a file when that file already exists.",
     L"Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist."},
    {206, L"The filename or extension is too long.", L"Der Dateiname oder die Erweiterung ist zu lang."},
    {234, L"More data is available.", L"Weitere Daten sind verfügbar."},
    {259, L"No more data is available.", L"Es sind keine weiteren Daten verfügbar."},
    {995, L"The I/O operation has been aborted because of either a thread exit or an application request.",
     L"Der E/A-Vorgang wurde wegen eines Threadendes oder einer Anwendungsanforderung abgebrochen."},
    {996, L"Overlapped I/O event is not in a signaled state.",
     L"Das überlappende E/A-Ereignis befindet sich nicht im signalisierten Zustand."},
    {997, L"Overlapped I/O operation is in progress.", L"Ein überlappender E/A-Vorgang wird ausgeführt."},
    {1008, L"An attempt was made to reference a token that does not exist.",
     L"Es wurde versucht, auf ein nicht vorhandenes Token zu verweisen."},
    {1018, L"Illegal operation attempted on a registry key that has been marked for deletion.",
     L"Unzulässiger Vorgang für einen Registrierungsschlüssel, der zum Löschen markiert wurde."},
    {1117, L"The request could not be performed because of an I/O device error.",
     L"Die Anforderung konnte wegen eines E/A-Gerätefehlers nicht ausgeführt werden."},
    {1167, L"The device is not connected.", L"Das Gerät ist nicht angeschlossen."},
    {1223, L"The operation was canceled by the user.", L"Der Vorgang wurde vom Benutzer abgebrochen."},
    {1314, L"A required privilege is not held by the client.", L"Dem Client fehlt ein erforderliches Recht."},
    {1359, L"An internal error occurred.", L"Ein interner Fehler ist aufgetreten."},
    {1450, L"Insufficient system resources exist to complete the requested service.",
     L"Nicht genügend Systemressourcen, um den angeforderten Dienst auszuführen."},
    {1460, L"This operation returned because the timeout period expired.",
     L"Dieser Vorgang wurde wegen Zeitüberschreitung zurückgegeben."},
    {1812, L"The specified image file did not contain a resource section.",
     L"Die angegebene Abbilddatei enthält keinen Ressourcenabschnitt."},
    {1813, L"The specified resource type cannot be found in the image file.",
     L"Der angegebene Ressourcentyp wurde in der Abbilddatei nicht gefunden."},
    {1814, L"The specified resource name cannot be found in the image file.",
     L"Der angegebene Ressourcenname wurde in der Abbilddatei nicht gefunden."},
    {1815, L"The specified resource language ID cannot be found in the image file.",
     L"Die angegebene Ressourcensprachen-ID wurde in der Abbilddatei nicht gefunden."},
};

// 0x0409. This and kGerman are the only non-zero values TableLanguage returns, so TextIn can
// compare whole language identifiers.
const WORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
// 0x0407, German with the default sublanguage.
const WORD kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT);

// Expects a value already reduced by TableLanguage. Other identifiers, even 0x0809 for British
// English, give null, so callers must rule out 0 before they use the result.
const wchar_t* TextIn(const SystemMessage& m, WORD language) {
  if (language == kEnglish) return m.english;
  if (language == kGerman) return m.german;
  return nullptr;
}

// The table's language for a request, or 0 when it has none. A specific
// language matches through its primary language (9 finds 0x0409); the
// neutral and default requests take the user's language, else English.
WORD TableLanguage(DWORD requested) {
  // The cast drops the upper 16 bits, which is why the full value is tested next: 0x10409 would
  // otherwise pass for 0x0409.
  WORD language = static_cast<WORD>(requested);
  if (requested > 0xFFFF) return 0;
  // The primary language is the low ten bits. It is 0 for the neutral request 0 as well as for the
  // user default 0x0400 and the system default 0x0800, so all three follow the user's language.
  bool specific = PRIMARYLANGID(language) != LANG_NEUTRAL;
  if (!specific) language = GetUserDefaultLangID();
  // Sublanguages fall together here: 0x0809 has primary language 9 and becomes 0x0409, while
  // Austrian German, 0x0C07, has 7 and becomes 0x0407.
  if (PRIMARYLANGID(language) == LANG_ENGLISH) return kEnglish;
  if (PRIMARYLANGID(language) == LANG_GERMAN) return kGerman;
  // An explicit request for French, 0x040C, yields 0 and fails in the caller. A neutral request
  // from a user whose language is French still gets English.
  return specific ? 0 : kEnglish;
}

}  // namespace

// Of the flags only LMEM_ZEROINIT has an effect; the result is a plain heap pointer, usable at
// once without locking.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A request for 0 bytes is raised to 1, since malloc(0) and calloc with size 0 may return null,
  // which would read as out of memory.
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

// Takes blocks from LocalAlloc, or null, which free ignores. The null result is the Windows sign
// for success.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

// Returns the number of characters written without the terminating null, or 0 on failure. Error 5
// in English has 17 characters, 19 with CR LF, so the call returns 19 and needs a size of at least
// 20.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments) {
  (void)source;
  (void)arguments;  // the table's texts have no inserts
  // The buffer is required even with FORMAT_MESSAGE_ALLOCATE_BUFFER, because the address of the
  // new block is stored through it.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const SystemMessage* message = nullptr;
  // Runs through the whole table without stopping at a match; as the codes are unique, the result
  // is the same.
  for (const SystemMessage& m : kMessages)
    if (m.code == messageId) message = &m;
  // A code without a row, such as 7, ends here, before the language is looked at.
  if (!message) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  WORD language = TableLanguage(languageId);
  // 0 is free to mean "no such language" because neither table language has that value. Past this
  // point TextIn cannot return null.
  if (language == 0) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  // The ending is added before the length is taken, so it counts in the result and in the size
  // check.
  std::wstring text = std::wstring(TextIn(*message, language)) + L"\r\n";
  DWORD length = static_cast<DWORD>(text.size());
  wchar_t* out = buffer;
  // With this flag the argument is really the address of an LPWSTR cast to LPWSTR, so the text
  // must not be written to it.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // size is then the least number of characters to allocate.
    DWORD chars = length + 1 > size ? length + 1 : size;
    // LocalAlloc counts bytes, hence the factor. On failure it has already set the last error, and
    // the caller's pointer is left untouched.
    out = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, chars * sizeof(wchar_t)));
    if (!out) return 0;
    *reinterpret_cast<LPWSTR*>(buffer) = out;
  } else if (size < length + 1) {
    // The size includes room for the terminator. Nothing is written when the text does not fit; it
    // is not cut short.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The extra character copies the terminating null that c_str() guarantees.
  std::memcpy(out, text.c_str(), (length + 1) * sizeof(wchar_t));
  return length;
}
