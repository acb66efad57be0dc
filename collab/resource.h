// resource.h : resource ids of cvkcollab (the .rc and the sources share them).
#pragma once

#define IDS_PROJNAME 100
#define IDR_COLLABORATOR 101
