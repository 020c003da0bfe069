// The service dialog over the service layer's local backend of the test site.
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "WidgetTestSupport.h"
#include "app/admin/CUService.h"
#include "app/admin/ServiceRecord.h"
#include "gui/widgets/CDlgServiceWidget.h"
#include "platform/AccountIdentity.h"
#include "store/MachineRegistry.h"

namespace {

class CDlgServiceTest : public WidgetTest {
protected:
  // Looks at the service record on disk, so the result doesn't depend on what the dialog's buttons
  // show.
  [[nodiscard]] static bool Installed() {
    return std::filesystem::exists(ServiceRecordFile(kServiceName));
  }

  void SetUp() override {
    WidgetTest::SetUp();
    serviceLayer_ = std::make_unique<CUService>(prompter_, *store_);
  }

  std::unique_ptr<CUService> serviceLayer_;
};

TEST_F(CDlgServiceTest, CreatesUpdatesAndDeletesTheServiceForTheInstallingAccount) {
  // The effective user is the account the dialog offers by default and the one it can install for.
  const std::string account = platform::AccountName(::geteuid());
  ASSERT_FALSE(account.empty());
  CDlgServiceWidget dialog(*store_, prompter_, *serviceLayer_);
  QPushButton* create = Control<QPushButton>(&dialog, 1402);
  QPushButton* remove = Control<QPushButton>(&dialog, 1499);
  EXPECT_EQ(Control<QLineEdit>(&dialog, 1368)->text().toStdString(), account);
  EXPECT_EQ(create->text(), "Create Service");
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_NE(Control<QLabel>(&dialog, 1555)->text().toStdString().find("kestsvc"),
            std::string::npos);

  create->click();
  // The streamed text is evaluated on failure alone, when shown has an element, so front() is not
  // called on an empty list.
  EXPECT_TRUE(prompter_.shown.empty()) << prompter_.shown.front();
  ASSERT_TRUE(Installed());
  EXPECT_EQ(create->text(), "Update Service");
  EXPECT_TRUE(remove->isEnabled());
  EXPECT_EQ(ReadMachineString(machine::kGlobal, "exe"), CRegFuncSrvr::GetModuleFilePath());
  EXPECT_EQ(serviceLayer_->GetStartType(kServiceName), CUService::kStartAutomatic);

  // Both the registered path and the record's command are spoiled first. Otherwise the update
  // would find correct values and the checks below would pass even if it wrote nothing.
  ASSERT_EQ(WriteMachineString(machine::kGlobal, "exe", ""), 0);
  ASSERT_EQ(serviceLayer_->Reconfigure(false, kServiceName, {"/bin/false"}), CUService::kDone);
  create->click();
  EXPECT_TRUE(prompter_.shown.empty()) << prompter_.shown.front();
  EXPECT_EQ(ReadMachineString(machine::kGlobal, "exe"), CRegFuncSrvr::GetModuleFilePath());
  ServiceRecord record;
  ASSERT_EQ(ReadServiceRecord(kServiceName, record), 0);
  EXPECT_EQ(record.program, CRegFuncSrvr::GetServiceHostCommand());
  EXPECT_EQ(record.startType, CUService::kStartAutomatic);

  remove->click();
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Service removed..."});
  EXPECT_FALSE(Installed());
  EXPECT_EQ(create->text(), "Create Service");
  EXPECT_FALSE(remove->isEnabled());

  // Leaves by Escape instead of OK; the account is expected in the configuration all the same,
  // without any "pass" value.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  const auto reader = OpenStore();
  EXPECT_EQ(reader->ReadString("Global", "user"), account) << "written however the window closes";
  EXPECT_FALSE(reader->ValueExists("Global", "pass"));
  EXPECT_EQ(ReadMachineDword(machine::kGlobal, machine::kReload), 1u);
}

TEST_F(CDlgServiceTest, AnotherAccountIsRefusedWithTheWayToGetIt) {
  struct Case {
    std::string account;
    std::string said;
  };
  // Picks an existing account that differs from the one running the test, also when that is root.
  const std::string other = ::geteuid() == 0 ? "nobody" : "root";
  // The existing account is answered with the User= line to set, the unknown one with a plain
  // statement that it does not exist.
  for (const Case& c :
       {Case{other, "User=" + other}, Case{"no-such-account-x", "does not exist"}}) {
    SCOPED_TRACE(c.account);
    // Emptied for each case because exactly one message is expected and element 0 is read.
    prompter_.shown.clear();
    CDlgServiceWidget dialog(*store_, prompter_, *serviceLayer_);
    Control<QLineEdit>(&dialog, 1368)->setText(QString::fromStdString(c.account));
    Control<QPushButton>(&dialog, 1402)->click();
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_NE(prompter_.shown[0].find(c.said), std::string::npos) << prompter_.shown[0];
    EXPECT_FALSE(Installed());
    EXPECT_EQ(ReadMachineString(machine::kGlobal, "exe"), "");
    // The refusal concerns creating the service alone: OK still stores the typed account name.
    Control<QPushButton>(&dialog, 1)->click();
    EXPECT_EQ(OpenStore()->ReadString("Global", "user"), c.account);
  }
}

}  // namespace
