#pragma once

#include <optional>
#include <string>
#include <vector>

class DialogPrompter;

// The key pair generator ("Generate Key Pair"): an RSA or DSA key of 1024, 2048 or 4096 bits
// saved as a PEM private key file (encrypted with the password when there is one) and its public
// blob's base64 text as the public key file, plain or in RFC 4716 form.
class CDlgGenCerts {
public:
  static constexpr int kDefaultBits = 2048;

  // What "Create" makes, read and checked on the GUI thread.
  struct Job {
    int type = 0;
    int bits = kDefaultBits;
    std::string privatePath;
    std::string publicPath;
    std::string password;
    bool rfc4716 = false;
  };

  [[nodiscard]] static std::vector<std::string> BitsEntries();
  [[nodiscard]] static std::vector<std::string> TypeEntries();

  // "...": a folder chosen through `prompter` becomes the output folder.
  void ChooseFolder(DialogPrompter& prompter);
  // "Create", first step: the job, or nullopt after a message naming the field.
  [[nodiscard]] std::optional<Job> PrepareCreate(DialogPrompter& prompter) const;
  // Makes and writes the key pair (off the GUI thread): 0 or the key pair's result code; a
  // public key file that cannot be written gives 30001 with the private key file in place.
  [[nodiscard]] static int CreateKeyPair(const Job& job);
  // The public key file's text of a public blob.
  [[nodiscard]] static std::string PublicKeyFileText(const std::vector<uint8_t>& blob,
                                                     bool rfc4716);
  // Shows the result; true when the dialog ends.
  [[nodiscard]] static bool FinishCreate(int result, DialogPrompter& prompter);

  std::string outputFolder;
  std::string privateName = "priv";
  std::string publicName = "pub";
  std::string password;
  std::string bitsText = "2048";
  int typeEntry = 0;  // 0 RSA, 1 DSA
  int rfc4716 = 0;
};
