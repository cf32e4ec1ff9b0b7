// The roots of the emulated machine and user trees under every combination of set, empty and unset variables.
#include "platform/core/tree_roots.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace tessarin::core {
namespace {

// Checks how the machine and user tree roots are chosen from four environment variables. Each case
// installs its values through Environment, then compares both root functions and TreeRoot(true)
// and TreeRoot(false) with the expected paths; the destructor restores the process environment
// before the next case starts. The expected user root falls back from TESSARIN_USER_DIR to
// XDG_DATA_HOME, then HOME, then the password database.
constexpr std::array<const char*, 4> kVariables = {"TESSARIN_MACHINE_DIR", "TESSARIN_USER_DIR", "XDG_DATA_HOME",
                                                   "HOME"};
using Values = std::array<const char*, 4>;  // in the order of kVariables; nullptr: unset

// Sets the variables for one case and puts the previous values back afterwards.
class Environment {
 public:
  explicit Environment(const Values& values) {
    for (size_t i = 0; i < kVariables.size(); ++i) {
      // getenv returns a pointer into the environment that a later setenv or unsetenv may
      // invalidate, so the old value is copied into a string before the variable is changed.
      if (const char* old = std::getenv(kVariables[i])) saved_[i] = old;
      if (values[i])
        ::setenv(kVariables[i], values[i], 1);
      else
        ::unsetenv(kVariables[i]);
    }
  }
  ~Environment() {
    for (size_t i = 0; i < kVariables.size(); ++i) {
      if (saved_[i])
        ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kVariables[i]);
    }
  }

 private:
  // An empty optional means the variable was unset, which is not the same as set to an empty
  // string; the destructor relies on this to choose between unsetenv and setenv.
  std::array<std::optional<std::string>, 4> saved_;
};

std::string PasswordHome() { return ::getpwuid(::geteuid())->pw_dir; }

TEST(TreeRoots, FollowTheVariablesWithEmptyValuesCountingAsUnset) {
  const std::string pw = PasswordHome() + "/.local/share/tessarin";
  struct Case {
    Values values;
    std::string machine, user;
  } cases[] = {
      {{nullptr, nullptr, nullptr, nullptr}, "/var/lib/tessarin", pw},
      {{"", "", "", ""}, "/var/lib/tessarin", pw},
      {{"/m", "/u", "/x", "/h"}, "/m", "/u"},
      {{nullptr, nullptr, "/x", "/h"}, "/var/lib/tessarin", "/x/tessarin"},
      {{nullptr, "", "", "/h"}, "/var/lib/tessarin", "/h/.local/share/tessarin"},
      {{nullptr, nullptr, "relative/data", "/h"}, "/var/lib/tessarin", "/h/.local/share/tessarin"},
      {{nullptr, nullptr, nullptr, ""}, "/var/lib/tessarin", pw},
  };
  for (const Case& c : cases) {
    Environment env(c.values);
    std::string name;
    for (size_t i = 0; i < kVariables.size(); ++i)
      name += std::string(kVariables[i]) + "=" + (c.values[i] ? '"' + std::string(c.values[i]) + '"' : "(unset)") + " ";
    EXPECT_EQ(c.machine, MachineTreeRoot().string()) << name;
    EXPECT_EQ(c.user, UserTreeRoot().string()) << name;
    EXPECT_EQ(c.machine, TreeRoot(true).string()) << name;
    EXPECT_EQ(c.user, TreeRoot(false).string()) << name;
  }
}

}  // namespace
}  // namespace tessarin::core
