// Archives made by real peers (Info-ZIP zip, 7-Zip and Python's zipfile), written once per build
// tree by make_fixtures (a build step that the test programs depend on).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vl::test {

// izip-crypt.zip is encrypted with "sesame"; this password and the empty one fail every
// entry's check, so that an archiver without the right password always asks for it.
inline constexpr const char* kWrongPassword = "wrong";

// The file make_fixtures writes last in its folder, once everything else is there.
inline constexpr const char* kFixturesComplete = "complete";

// Folder holding the fixtures; see make_fixtures.cpp for what each archive holds.
const std::string& FixtureDir();
// FixtureDir() + "/" + Name.
std::string Fixture(const std::string& Name);
// What unzip and Python's zipfile say of some fixtures: peer-answers.json, written by
// tests/fixtures/peer_answers.py (which says what it holds).
const nlohmann::json& PeerAnswers();
// The sample tree that the Info-ZIP archives were made from.
std::string SourceTree();
// The tree that the formats archives (7z-*.zip, izip-times.zip, izip-zip64.zip,
// py-bzip2.zip, py-lzma.zip) were made from; see make_fixtures.cpp.
std::string FormatTree();
// Its files' and folders' last-write time: 2020-03-04 05:06:07.1234567 UTC.
inline constexpr long long kFormatTreeSeconds = 1583298367;
inline constexpr long kFormatTreeNanoseconds = 123456700;

}  // namespace vl::test
