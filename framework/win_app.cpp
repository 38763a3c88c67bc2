#include "win_app.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinThread::~CWinThread() {
  if (m_hThread) CloseHandle(m_hThread);
  if (m_gate) CloseHandle(m_gate);
}

DWORD WINAPI CWinThread::Start(LPVOID p) {
  CWinThread* self = static_cast<CWinThread*>(p);
  WaitForSingleObject(self->m_gate, INFINITE);
  UINT code = self->m_proc(self->m_param);
  // The exit code is already in a local, since the object is gone after this. With m_bAutoDelete
  // set, a caller can count on the pointer only while the gate is still closed.
  if (self->m_bAutoDelete) delete self;
  return code;
}

DWORD CWinThread::ResumeThread() {
  // Suspended threads here wait on a gate rather than in the kernel, which
  // the host's threads would not do; the count is all 1 or 0.
  if (!m_gate) return static_cast<DWORD>(-1);
  SetEvent(m_gate);
  return 1;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES security) {
  (void)priority;
  CWinThread* t = new (std::nothrow) CWinThread();
  if (!t) return nullptr;
  t->m_proc = proc;
  t->m_param = param;
  // Manual reset, so the gate stays open once set. With CREATE_SUSPENDED it starts closed;
  // otherwise Start passes straight through.
  t->m_gate = CreateEventW(nullptr, TRUE, (flags & CREATE_SUSPENDED) ? FALSE : TRUE, nullptr);
  if (t->m_gate) {
    t->m_hThread = CreateThread(security, stackSize, &CWinThread::Start, t, 0, &t->m_nThreadID);
  }
  // Covers a failed event as well as a failed thread; the destructor closes the gate if it was
  // made.
  if (!t->m_hThread) {
    delete t;
    return nullptr;
  }
  return t;
}

CWinApp::CWinApp(const wchar_t* appName) : m_pszAppName(appName) {
  g_app = this;
  m_bAutoDelete = FALSE;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::PumpMessage() {
  // Worker threads pump too: each pump reads into a record of its own.
  MSG msg{};
  if (!GetMessageW(&msg, nullptr, 0, 0)) {
    m_quitCode = static_cast<int>(msg.wParam);
    return FALSE;
  }
  // The main window (a dialog) gets its keys first.
  if (!m_pMainWnd || !m_pMainWnd->PreTranslateMessage(&msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return TRUE;
}

BOOL CWinApp::OnIdle(LONG count) {
  (void)count;
  return FALSE;
}

int CWinApp::Run() {
  for (;;) {
    MSG peek;
    LONG idle = 0;
    // The count restarts at 0 in each round. The base OnIdle answers FALSE, so it runs once and
    // the loop goes on to GetMessageW, which waits.
    while (!PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(idle++)) {
    }
    if (!PumpMessage()) return ExitInstance();
  }
}

CWinApp* AfxGetApp() { return g_app; }

CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

void AfxEnableControlContainer() {}

int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int cmdShow) {
  (void)previous;
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  app->m_hInstance = instance ? instance : GetModuleHandleW(nullptr);
  static wchar_t empty[1] = {0};
  app->m_lpCmdLine = cmdLine ? cmdLine : empty;
  app->m_nCmdShow = cmdShow;
  app->m_nThreadID = GetCurrentThreadId();
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

CWaitCursor::CWaitCursor() : m_old(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}

CWaitCursor::~CWaitCursor() { SetCursor(m_old); }
