/*
 * Feeds random text and random values through the registry's text form and checks that parsing and
 * writing agree. The seeds are fixed, so a failing input comes up again on the next run.
 */
#include "platform/RegistryData.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using platform::RegistryData;

// Random text made mostly of the characters the format gives a meaning.
std::string RandomText(std::mt19937& rng) {
  static constexpr std::string_view kAlphabet = "[]=%\\;# \t\r\n:dwordsz0123456789aAfF\x01\xff";
  std::string text(rng() % 200, '\0');
  for (char& c : text) {
    // One character in eight is an arbitrary byte; the others come from the alphabet, so that
    // headers, escapes and types turn up often.
    c = rng() % 8 == 0 ? static_cast<char>(rng() % 256) : kAlphabet[rng() % kAlphabet.size()];
  }
  return text;
}

TEST(RegistryDataTest, AnyInputParsesAndItsWrittenFormReadsBackTheSame) {
  std::mt19937 rng(20240613);
  for (int i = 0; i < 3000; ++i) {
    const std::string input = RandomText(rng);
    // The first pass may drop what it cannot parse, so the input is not compared. What was written
    // must come back unchanged from a second pass.
    const std::string written = RegistryData::Parse(input).Serialize();
    EXPECT_EQ(RegistryData::Parse(written).Serialize(), written) << "input: " << input;
  }
}

TEST(RegistryDataTest, RandomValuesRoundTripThroughTheTextForm) {
  std::mt19937 rng(7);
  RegistryData data;
  std::vector<std::pair<std::string, RegistryData::Value>> stored;
  for (int i = 0; i < 300; ++i) {
    std::string key = RandomText(rng);
    // Random text is often no valid path, so many values share the key "k".
    if (!RegistryData::IsValidKeyPath(key)) key = "k";
    RegistryData::Value value;
    value.name = RandomText(rng);
    value.type = i % 2 ? RegistryData::Type::kDword : RegistryData::Type::kString;
    value.dword = static_cast<uint32_t>(rng());
    value.text = RandomText(rng);
    // The member the type does not use is emptied, as all of them are compared below.
    if (value.type == RegistryData::Type::kDword) value.text.clear();
    if (value.type == RegistryData::Type::kString) value.dword = 0;
    data.SetValue(key, value);
    stored.emplace_back(key, value);
  }
  const RegistryData read = RegistryData::Parse(data.Serialize());
  for (const auto& [key, value] : stored) {
    const RegistryData::Value* found = read.FindValue(key, value.name);
    // A later value may have replaced an earlier one of the same key and name, so the original
    // data is asked and not the stored copy.
    const RegistryData::Value* expected = data.FindValue(key, value.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type, expected->type);
    EXPECT_EQ(found->dword, expected->dword);
    EXPECT_EQ(found->text, expected->text);
  }
}

}  // namespace
