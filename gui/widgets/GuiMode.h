#pragma once

#include "app/admin/CommandLine.h"

class CserverApp;

// kestftpserver's GUI mode: the main window on this process's display, with the servers started
// at once for "-start". Messages of other instances (show, quit) come by the instance bus, SIGTERM
// and SIGINT end the window as a quit message does, and prompts of the application become message
// boxes. A fatal signal that ends the window's process starts the program again with
// "-crashnotice", which shows only the crash countdown ("Critical Error - Main"). Without a
// display, or when it cannot be reached, it says so and returns 1.
[[nodiscard]] int RunGuiMode(CserverApp& app, AppSwitch mode);
