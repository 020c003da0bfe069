#pragma once

#include <string>

class CRegFuncSrvr;
class DialogPrompter;

// "Database settings": users kept in an ODBC database ("odbc", "ODBC4" of "Global"; the data
// source, user and encrypted password in the machine values "ODBC1" to "ODBC3").
class CDlgODBC {
public:
  // Results of TestConnection.
  enum class TestResult { kNoObject, kConnected, kFailed };

  CDlgODBC(CRegFuncSrvr& store, DialogPrompter& prompter);

  void OnInitDialog();
  // "test connection" with the values as typed. May run off the GUI thread (it waits for the
  // database); ShowTestResult then tells the result on the GUI thread.
  [[nodiscard]] TestResult TestConnection() const;
  void ShowTestResult(TestResult result);
  // Encrypts the password, writes the five values and saves; false, with a message, when the
  // password cannot be encrypted or the save failed.
  [[nodiscard]] bool OnOK();

  int useDatabase = 0;
  std::string dataSource;
  std::string user;
  std::string password;
  int noUsersAcrossDomains = 0;

private:
  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
};
