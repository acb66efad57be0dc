// Resource ids of the conformance program.
#define IDD_CONFORM 100
#define IDC_CONFORM_TEXT 1010
#define IDS_CONFORM 1
