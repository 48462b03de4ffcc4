#include "tests/archiver/Fixtures.h"

#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace vl::test {
namespace {

// The folder make_fixtures wrote; a folder it did not finish is an error, not an empty set
// of fixtures.
const std::string& Root() {
  static const std::string root = [] {
    const std::string dir = VL_ARCHIVER_FIXTURES_DIR;
    if (!Exists(dir + "/" + kFixturesComplete)) {
      throw std::runtime_error("the archiver fixtures are missing from " + dir +
                               ": build the target archiver_fixtures");
    }
    return dir;
  }();
  return root;
}

}  // namespace

const std::string& FixtureDir() {
  static const std::string dir = Root() + "/zips";
  return dir;
}

std::string Fixture(const std::string& Name) {
  return FixtureDir() + "/" + Name;
}

const nlohmann::json& PeerAnswers() {
  static const nlohmann::json answers = ReadJson(Root() + "/peer-answers.json");
  return answers;
}

std::string SourceTree() {
  return Root() + "/tree";
}

std::string FormatTree() {
  return Root() + "/ftree";
}

}  // namespace vl::test
