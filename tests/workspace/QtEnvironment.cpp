// One QApplication for the widget tests of this program.
#include <gtest/gtest.h>

#include <QApplication>

namespace {

// Installed once for the whole test program, so every widget test runs inside the same
// QApplication, which is created before the first test and deleted after the last.
class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override
  {
    // These are static because QApplication keeps references to argc and argv for its whole life,
    // so they must outlive SetUp.
    static int argc = 1;
    static char name[] = "workspace_tests";
    static char* argv[] = {name, nullptr};
    m_app = new QApplication(argc, argv);
  }
  void TearDown() override
  {
    delete m_app;
    m_app = nullptr;
  }

 private:
  QApplication* m_app = nullptr;
};

// Registering at namespace scope adds the environment before the tests run; gtest takes ownership
// of the object.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
