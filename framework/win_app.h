// The application and thread objects of the framework: one application
// per process with its start (InitInstance), message loop and exit code
// (ExitInstance); worker threads created suspended; the wait cursor.
#pragma once

#include <windows.h>

#include <atomic>

#include "window.h"

class CWinThread {
 public:
  CWinThread() = default;
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;
  virtual ~CWinThread();

  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = TRUE;
  CWnd* m_pMainWnd = nullptr;

  DWORD ResumeThread();
  operator HANDLE() const { return m_hThread; }

 private:
  friend CWinThread* AfxBeginThread(UINT (*proc)(LPVOID), LPVOID param, int priority, UINT stackSize, DWORD flags,
                                    LPSECURITY_ATTRIBUTES security);
  static DWORD WINAPI Start(LPVOID self);
  UINT (*m_proc)(LPVOID) = nullptr;
  LPVOID m_param = nullptr;
  HANDLE m_gate = nullptr;  // set when the thread may run
};

typedef UINT (*AFX_THREADPROC)(LPVOID);
#define THREAD_PRIORITY_NORMAL 0

// With CREATE_SUSPENDED the thread waits for ResumeThread; an auto-deleted
// thread object deletes itself when the thread ends.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr);

class CWinApp;

// The command of the framework's help.
#define ID_HELP 0xE146

// A row of the application's message map: a command and its handler.
struct KvAppMsgMapEntry {
  UINT id;
  void (CWinApp::*handler)();
};

class CWinApp : public CWinThread {
 public:
  explicit CWinApp(const wchar_t* appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return TRUE; }
  // The program's exit code: the last quit message's code unless overridden.
  virtual int ExitInstance() { return m_quitCode; }
  virtual int Run();
  virtual BOOL PumpMessage();
  virtual BOOL OnIdle(LONG count);
  virtual void OnHelp() {}
  // The application's commands, ended by a row without a handler.
  virtual const KvAppMsgMapEntry* GetMessageMap() const { return nullptr; }
  // A command no window served: TRUE when the application's map has it.
  BOOL OnCmdMsg(UINT id) {
    for (const KvAppMsgMapEntry* e = GetMessageMap(); e && e->handler; ++e) {
      if (e->id != id) continue;
      (this->*e->handler)();
      return TRUE;
    }
    return FALSE;
  }

  HINSTANCE m_hInstance = nullptr;
  const wchar_t* m_pszAppName = nullptr;
  // The command line without the program's name, as the entry point got it.
  LPWSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;

 protected:
  std::atomic<int> m_quitCode{0};  // of the last quit message a pump met
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
void AfxEnableControlContainer();
// The framework's start of the program: InitInstance, then the message
// loop; InitInstance returning FALSE ends at once with ExitInstance's code.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int cmdShow);

class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  HCURSOR m_old;
};
