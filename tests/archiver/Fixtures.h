// Archives made by real peers (Info-ZIP zip and Python's zipfile), written once per test
// program into a temporary folder.
#pragma once

#include <string>

namespace vl::test {

// izip-crypt.zip is encrypted with "sesame"; this password fails every entry's check.
inline constexpr const char* kWrongPassword = "wrong";

// Folder holding the fixtures; see Fixtures.cpp for what each archive holds.
const std::string& FixtureDir();
// FixtureDir() + "/" + Name.
std::string Fixture(const std::string& Name);
// The sample tree that the Info-ZIP archives were made from.
std::string SourceTree();

}  // namespace vl::test
