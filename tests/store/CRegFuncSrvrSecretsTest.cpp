/*
 * Checks how the store encrypts single values and how it keeps the keys for them. Each test
 * encrypts or decrypts a string in place through a store, and the key file in the test's home
 * folder is the state that successive stores share. Deleting that file between two stores makes
 * earlier ciphertext unreadable, which the last test uses to provoke failures and look at the log.
 */
#include <sys/stat.h>

#include "store/CRegFuncSrvr.h"
#include "store/ValueKeyFile.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// An empty string passes too, which the empty case of the round trip relies on.
bool IsUpperHex(const std::string& text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

// The plain text is filled up to whole 16-byte blocks and each byte gives two digits: 16 bytes
// give 32 digits, 17 need two blocks and give 64. An exact multiple gets no extra block, and an
// empty text stays empty.
TEST_F(StoreTest, SecretValuesRoundTripAsUpperCaseHex) {
  auto store = OpenStore();
  struct Case {
    std::string plain;
    size_t hexLength;
  } cases[] = {
      {"", 0},
      {std::string(16, 'a'), 32},
      {std::string(17, 'b'), 64},
      {"p\xC3\xA4ss word;=", 32},
      {std::string(112, 'z'), 224},
  };
  for (const Case& c : cases) {
    for (const bool twoStage : {false, true}) {
      std::string text = c.plain;
      // Both calls replace the text in place, so the original has to be kept in the case for the
      // comparison.
      ASSERT_TRUE(twoStage ? store->EncryptValue2(text) : store->EncryptValue(text)) << c.plain;
      EXPECT_EQ(text.size(), c.hexLength) << c.plain;
      EXPECT_TRUE(IsUpperHex(text)) << text;
      if (!c.plain.empty()) {
        EXPECT_NE(text, c.plain);
      }
      twoStage ? store->DecryptValue2(text) : store->DecryptValue(text);
      EXPECT_EQ(text, c.plain);
    }
  }
  // The two forms use different keys.
  std::string one = "secret";
  std::string two = "secret";
  ASSERT_TRUE(store->EncryptValue(one));
  ASSERT_TRUE(store->EncryptValue2(two));
  EXPECT_NE(one, two);
}

TEST_F(StoreTest, SecretsThatCannotBeStoredAreRefused) {
  auto store = OpenStore();
  // The three texts are one byte over the 112 that still fit, one with a zero byte inside (the
  // explicit length 3 keeps it) and one that is not valid UTF-8. A refusal must leave the caller's
  // string as it was.
  for (std::string text : {std::string(113, 'x'), std::string("a\0b", 3), std::string("\xFF\xFE")}) {
    const std::string before = text;
    EXPECT_FALSE(store->EncryptValue(text));
    EXPECT_EQ(text, before);
  }
}

TEST_F(StoreTest, KeyFileIsPrivateMadeOnceAndSharedByEveryStore) {
  std::string cipher = "shared";
  {
    // The first store is gone before the second opens, so the second can only decrypt with keys
    // read from the file.
    auto first = OpenStore();
    ASSERT_TRUE(first->EncryptValue(cipher));
  }
  const std::filesystem::path keyFile = home_.path() / kValueKeyFileName;
  struct stat st{};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 48);
  const std::string keys = FileText(keyFile);

  auto second = OpenStore();
  second->DecryptValue(cipher);
  EXPECT_EQ(cipher, "shared");
  // Equal bytes show that opening a second store and decrypting did not make new keys.
  EXPECT_EQ(FileText(keyFile), keys);
}

TEST_F(StoreTest, UndecryptableValuesReadEmptyAndAreLoggedOnce) {
  const std::filesystem::path log = home_.path() / "system.log";
  WriteConfig("[Global]\r\nLogf=1\r\nLogfn=" + log.string() + "\r\n");
  std::string foreign;
  {
    auto store = OpenStore();
    foreign = "abc";
    ASSERT_TRUE(store->EncryptValue(foreign));
  }
  // Another installation's keys.
  std::filesystem::remove(home_.path() / kValueKeyFileName);
  auto store = OpenStore();
  // Loaded before the first failing decryption, so that its message can reach the log.
  store->LoadLogSettings();
  // The texts are ciphertext under the removed keys, hex shorter than one block, text that is not
  // hex, and lower-case digits of full block length. Each becomes empty and does not come back as
  // raw text.
  for (std::string text : {foreign, std::string("00AB"), std::string("zz"), std::string(32, 'a')}) {
    store->DecryptValue(text);
    EXPECT_EQ(text, "");
  }
  const std::string logged = FileText(log);
  EXPECT_NE(logged.find("cannot be decrypted"), std::string::npos);
  // First and last occurrence are the same, so four failures left one message. The check before it
  // is needed, since two failed searches would also compare equal.
  EXPECT_EQ(logged.find("cannot be decrypted"), logged.rfind("cannot be decrypted"));
}
