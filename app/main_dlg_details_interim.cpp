// Stand-ins for the device details display, which the device watch and
// the Start action call: they show nothing, and the versions count as read.
// The display proper replaces this file.
#include "main_dlg.h"

void CKvUpdaterDlg::InitDetailItems() {}
void CKvUpdaterDlg::ClearDeviceDetails() {}
void CKvUpdaterDlg::RefreshDeviceDetails() {}
void CKvUpdaterDlg::ShowMediaDetails() {}
void CKvUpdaterDlg::ShowDataAreaDetails() {}
ErrorCode CKvUpdaterDlg::ShowVersions() { return ERR_SUCCESS; }
void CKvUpdaterDlg::ShowResults() {}
void CKvUpdaterDlg::DumpDetails(BOOL full) { (void)full; }
