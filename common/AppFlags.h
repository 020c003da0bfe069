#pragma once

#include <atomic>

class CrashNotifier;

// Process state the application owns and hands to the parts that read it.
struct AppFlags {
  // Runs headless as the service's process; known before the configuration store is opened.
  std::atomic<bool> serviceMode{false};
  // Set while this process runs its domains' servers; external command runners wait for a
  // started program only while it is set.
  std::atomic<int> serversRunning{0};
  // Where a server's guarded session loop shows the notice after a crash report (the
  // application); set before any server starts.
  CrashNotifier* crashNotifier = nullptr;
};
