// Ids of the dialog templates and their controls, shared by the resources
// and the code that opens them.
#pragma once

#define IDD_MESSAGE_BOX 105
#define IDC_MSGBOX_ICON 1000
#define IDC_MSGBOX_TEXT 1001
#define IDC_DETAILS_LESS 1008
#define IDC_DETAILS_MORE 1009
#define IDC_MSGBOX_DETAILS 1010
#define IDC_MSGBOX_SEPARATOR 1013
