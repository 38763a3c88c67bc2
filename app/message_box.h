// Every message of the program goes through ShowMessage: without details to
// the system message box, with details to CKvMessageBox, which sizes itself
// to its measured texts and opens with the details pane collapsed.
#pragma once

#include <windows.h>

#include "cstring.h"
#include "kv_array.h"
#include "window.h"

// Message types shared by the three entry points.
enum {
  KV_MSG_ERROR = 0,
  KV_MSG_INFORMATION = 2,
  KV_MSG_WARNING = 3,
  KV_MSG_QUESTION = 4,
};

int ShowMessage(int type, CString text, CString details, CWnd* parent);
int ShowPlainMessageBox(int type, CString text, CWnd* parent);
int ShowDetailsMessageBox(int type, CString caption, CString text, CString details, CWnd* parent);

// The caption of a type from the string tables (empty for a plain box) and
// its system-box flags.
CString GetMessageCaption(int type);
UINT GetMessageBoxFlags(int type);

// One line of a message: its text without tabs, and where the tabs were.
class CKvLine {
 public:
  explicit CKvLine(CString text);
  ~CKvLine();
  CKvLine(const CKvLine&) = delete;
  CKvLine& operator=(const CKvLine&) = delete;

  void ParseTabs();
  SIZE GetExtent(CWnd* window, int screenWidth, int screenHeight, int leftOffset);
  const CString& GetText() const { return m_text; }
  CKvIntArray* GetTabs() const { return m_tabs; }

 private:
  CString m_text;
  CKvIntArray* m_tabs;  // null without tabs
};

class CKvLinePtrArray : public CKvArray<CKvLine*> {
 public:
  CKvLinePtrArray(CString text, unsigned count);
  ~CKvLinePtrArray() override;
  SIZE GetExtent(CWnd* window, int screenWidth, int screenHeight, int leftOffset);
};

class CKvTextBlock {
 public:
  CKvTextBlock(CString text, int screenWidth, int screenHeight, CWnd* window, int leftOffset);
  ~CKvTextBlock();
  CKvTextBlock(const CKvTextBlock&) = delete;
  CKvTextBlock& operator=(const CKvTextBlock&) = delete;

  void Measure(CString text);
  static int CountLines(CString text);
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  CKvLinePtrArray* GetLines() const { return m_lines; }

 private:
  CKvLinePtrArray* m_lines;
  int m_width;
  int m_height;
  int m_screenWidth;
  int m_screenHeight;
  CWnd* m_window;
  int m_leftOffset;
};

class CKvMessageBox : public CDialog {
  DECLARE_DYNAMIC(CKvMessageBox)
  DECLARE_MESSAGE_MAP()
 public:
  CKvMessageBox(int type, CString caption, CString text, CString details, CWnd* parent);
  ~CKvMessageBox() override;

  BOOL OnInitDialog() override;
  int GetResult() const { return m_result; }

 protected:
  void OnDetailsLess();
  void OnDetailsMore();
  void OnNo();
  void OnOK() override;
  void OnYes();

  void PlaceIcon();
  void PlaceMessageText();
  void PlaceDetailsText();
  void PlaceSeparator();
  void GetButtonRowOrigin(int count, int buttonId, int* origin);
  void PlaceOkButton();
  void PlaceOkDetailsButtons();
  void PlaceYesNoButtons();
  void PlaceYesNoDetailsButtons();
  void HideYesNoButtons();
  void HideDetailsButtons();
  void HideDetailsLessButton();
  void ShowDetailsMoreButton();
  void SizeDialog(int buttonCount);

 private:
  // Moves a control (client coordinates) and records where it now is.
  void Place(int id, int x, int y, int width, int height, RECT* record);
  RECT ClientRectOf(int id) const;
  RECT ScreenRectOf(int id) const;
  int MessageBottom() const;
  void SetButtonText(int id, UINT stringId);
  void HideButton(int id);

  CString m_message;
  CString m_details;
  CString m_caption;
  int m_type;
  CKvTextBlock* m_messageBlock;
  CKvTextBlock* m_detailsBlock;
  int m_screenWidth;
  int m_screenHeight;
  RECT m_messageRect;
  RECT m_detailsRect;
  RECT m_separatorRect;
  RECT m_okRect;
  RECT m_yesRect;
  RECT m_noRect;
  RECT m_iconRect;
  RECT m_windowRect;
  RECT m_moreRect;
  RECT m_lessRect;
  int m_result;
};
