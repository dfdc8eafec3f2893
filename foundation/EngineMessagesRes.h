// String resource ids of the engine (shared by the .rc script and the code).
#pragma once
#define IDS_WIZARD_SUFFIX 1001
