/*
 * Checks the text of the system log and the choice of the file it goes to. The fixture writes the
 * log settings into the configuration, opens a store whose clock is a member of the test and loads
 * the settings, after which the tests move that clock and write lines. A roll-over changes the log
 * file's name in the configuration, so a later store can go on where the earlier one stopped.
 */
#include <cstdlib>

#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

namespace {

constexpr std::time_t kNoonJan31 = 1706702400;  // 2024-01-31 12:00:00 UTC
constexpr std::time_t kDay = 86400;

}  // namespace

class SystemLogTest : public StoreTest {
protected:
  void SetUp() override {
    ::setenv("TZ", "EST5", 1);  // local time is GMT - 5 hours
    ::tzset();
  }

  std::unique_ptr<CRegFuncSrvr> OpenLoggingStore(const std::string& settings) {
    WriteConfig("[Global]\r\nLogf=1\r\n" + settings);
    StoreOptions options;
    // The clock reads the member at each call, so a test moves the store's time by changing now_.
    options.clock = [this] { return now_; };
    auto store = OpenStore(options);
    store->LoadLogSettings();
    return store;
  }

  std::filesystem::path Log(const char* name) const { return home_.path() / name; }

  std::time_t now_ = kNoonJan31;
};

// Domain 0 gets no [#n] prefix. The time is GMT until LogNoGMT is set, and the store takes that
// setting up without loading the log settings again: 12:00 becomes 07:00 under EST5.
TEST_F(SystemLogTest, LinesCarryDomainAndGmtOrLocalTime) {
  auto store = OpenLoggingStore("Logfn=" + Log("sys.log").string() + "\r\n");
  store->WriteServerLog(7, "domain started");
  // Each control character of the line break turns into a space, which gives the two spaces in the
  // expected text. One call therefore stays one line and cannot imitate a second entry.
  store->WriteServerLog(0, "USER x\r\n[20240131 12:00:00] forged");
  ASSERT_TRUE(store->WriteInt("Global", "LogNoGMT", 1));
  // A line break at the end is dropped, not turned into spaces.
  store->WriteServerLog(0, "local\r\n");
  EXPECT_EQ(FileText(Log("sys.log")),
            "[#7] [20240131 12:00:00] domain started\r\n"
            "[20240131 12:00:00] USER x  [20240131 12:00:00] forged\r\n"
            "[20240131 07:00:00] local\r\n");
}

TEST_F(SystemLogTest, NothingIsWrittenWhileTheLogIsOff) {
  WriteConfig("[Global]\r\nLogf=0\r\nLogfn=" + Log("sys.log").string() + "\r\n");
  auto store = OpenStore();
  store->LoadLogSettings();
  EXPECT_FALSE(store->SystemLogOn());
  store->WriteServerLog(0, "x");
  EXPECT_FALSE(std::filesystem::exists(Log("sys.log")));
}

TEST_F(SystemLogTest, DailyRollOverStartsANewFileForEachDay) {
  auto store = OpenLoggingStore("Logo=2\r\nLogos=sys%Y%m%d.log\r\nLogfn=" + Log("first.log").string() + "\r\n");
  // The last roll-over of a new configuration lies in 1970: the first line starts today's file.
  store->WriteServerLog(0, "one");
  now_ += 3600;
  store->WriteServerLog(0, "two");
  // The clock now stands at 1 February, 13:00, so the next line starts the second file.
  now_ += kDay;
  store->WriteServerLog(0, "three");
  // The roll-over happens before the line is written, so the configured first file does not come
  // into being.
  EXPECT_FALSE(std::filesystem::exists(Log("first.log")));
  EXPECT_EQ(FileText(Log("sys20240131.log")), "[20240131 12:00:00] one\r\n[20240131 13:00:00] two\r\n");
  EXPECT_EQ(FileText(Log("sys20240201.log")), "[20240201 13:00:00] three\r\n");

  // The roll-over was saved: a new store continues in the same file.
  auto again = OpenStore();
  EXPECT_EQ(again->ReadString("Global", "Logfn"), Log("sys20240201.log").string());
  // Logt holds the time of the last roll-over. The third line caused one, so it equals the present
  // clock.
  EXPECT_EQ(again->ReadInt("Global", "Logt", 0), static_cast<int32_t>(now_));

  // The same day of the year one year later is another day.
  now_ += 366 * kDay;
  store->WriteServerLog(0, "four");
  EXPECT_EQ(FileText(Log("sys20250201.log")), "[20250201 13:00:00] four\r\n");
}

TEST_F(SystemLogTest, RelativeLogNamesLiveInTheDataFolder) {
  // With Logo=9 the pattern in Logos is not applied, and the line goes to the file that Logfn
  // names.
  auto store = OpenLoggingStore("Logo=9\r\nLogos=x%Y.log\r\nLogfn=kest.log\r\n");
  store->WriteServerLog(3, "line");
  EXPECT_EQ(FileText(Log("kest.log")), "[#3] [20240131 12:00:00] line\r\n");
}
