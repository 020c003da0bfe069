#pragma once

// The key-authentication option ("Key Authentication options", 1483): whether users without a
// public key may bypass key authentication.
class CDlgKeyOpts {
public:
  int bypass = 0;  // DO9
};
