/*
 * Checks the station directory against a JSON file on disk. Each test writes the file's exact
 * bytes, loads it, changes the directory, saves, and compares three views: the directory's own
 * list, what the window's reader sees in the written file, and a fresh load. Further tests cover
 * keeping the byte order mark and line ends, the fault recorded for a malformed file and the
 * refusal to save over it, refused edits that leave the list as it was, and a missing file that
 * starts empty.
 */
#include "stations/StationDirectory.h"

#include "store/JsonFile.h"
#include "tests/common/StationFiles.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumenote {
namespace {

using test::NameUrl;
using test::ReadFileBytes;
using test::WriteFileBytes;

class StationDirectoryTest : public test::TStationFilesTest {
 protected:
  // Reads File() afresh on each call, so saveAndCompare can check that saved bytes load back and
  // not just that the in-memory list changed.
  TStationDirectory Load() const { return TStationDirectory::Load(File(), dir.path()); }

  // Reduces the directory to name and url pairs in index order, the shape ReadByWindow is compared
  // with, so one EXPECT_EQ covers both.
  static std::vector<NameUrl> Listed(const TStationDirectory& directory) {
    std::vector<NameUrl> stations;
    for (size_t i = 0; i < directory.Count(); ++i) {
      const auto station = directory.Station(i);
      stations.emplace_back(station.name, station.url);
    }
    return stations;
  }
};

TEST_F(StationDirectoryTest, AddEditMoveRemoveEachReadBackByTheWindowsReader) {
  // As the runtime preparer writes it, plus a member the program does not know and a station
  // whose members come in another order.
  WriteFileBytes(File(), "[\n  {\n    \"name\": \"One\",\n    \"image\": \"" + Picture() +
                             "\",\n    \"url\": \"http://one\",\n    \"genre\": \"jazz\"\n  },\n"
                             "  {\n    \"url\": \"http://two\",\n    \"image\": \"" + Picture() +
                             "\",\n    \"name\": \"Zwei \xC3\xBC\"\n  }\n]\n");
  TStationDirectory directory = Load();
  // The message dereferences Fault() only when the assertion fails, which is exactly when it holds
  // a value.
  ASSERT_FALSE(directory.Fault()) << *directory.Fault();
  ASSERT_EQ(ReadByWindow(), Listed(directory));

  // A change that lived only in memory, or only on disk, fails one of these three checks.
  const auto saveAndCompare = [&](std::vector<NameUrl> expected) {
    directory.Save();
    EXPECT_EQ(Listed(directory), expected);
    EXPECT_EQ(ReadByWindow(), expected);
    EXPECT_EQ(Listed(Load()), expected);
  };

  directory.Add({"Three", Picture(), "http://three"});
  saveAndCompare({{"One", "http://one"}, {"Zwei \xC3\xBC", "http://two"}, {"Three", "http://three"}});

  // Edit replaces the name, picture and url of station 0, but the genre member from the original
  // file must survive, as the check below reads straight from the JSON.
  directory.Edit(0, {"Eins", Picture(), "http://eins"});
  saveAndCompare({{"Eins", "http://eins"}, {"Zwei \xC3\xBC", "http://two"}, {"Three", "http://three"}});
  EXPECT_EQ(LoadJsonFile(File())[0]["genre"], "jazz") << "an edit keeps members it does not know";

  // Move takes a station out and reinserts it at the target index: moving 2 to 0 turns Eins, Zwei,
  // Three into Three, Eins, Zwei, and moving 0 to 2 restores the order.
  directory.Move(2, 0);
  saveAndCompare({{"Three", "http://three"}, {"Eins", "http://eins"}, {"Zwei \xC3\xBC", "http://two"}});
  directory.Move(0, 2);
  saveAndCompare({{"Eins", "http://eins"}, {"Zwei \xC3\xBC", "http://two"}, {"Three", "http://three"}});

  directory.Remove(0);
  saveAndCompare({{"Zwei \xC3\xBC", "http://two"}, {"Three", "http://three"}});

  // Station Zwei was first written with url before name, and the saved text must keep that order.
  // A file that began without a byte order mark or carriage returns must not gain them.
  const std::string text = ReadFileBytes(File());
  EXPECT_LT(text.find("\"url\": \"http://two\""), text.find("\"name\": \"Zwei"))
      << "the order of a station's members is kept:\n" << text;
  EXPECT_FALSE(text.starts_with(kUtf8Bom));
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(StationDirectoryTest, SavingKeepsTheByteOrderMarkAndLineEndsOfTheFile) {
  // Covers all four mixes of byte order mark and CRLF. Each case rewrites the file with one
  // station, adds a second and saves.
  for (const bool bom : {false, true}) {
    for (const bool crlf : {false, true}) {
      const std::string newline = crlf ? "\r\n" : "\n";
      WriteFileBytes(File(), std::string(bom ? kUtf8Bom : "") + "[" + newline + "{\"name\":\"A\",\"image\":\"" +
                                 Picture() + "\",\"url\":\"http://a\"}" + newline + "]" + newline);
      TStationDirectory directory = Load();
      directory.Add({"B", Picture(), "http://b"});
      directory.Save();
      const std::string text = ReadFileBytes(File());
      EXPECT_EQ(text.starts_with(kUtf8Bom), bom) << bom << crlf;
      // With CRLF every line feed must follow a carriage return, and without it none may. More
      // than four line feeds shows the save spread the two stations over several lines; the input
      // had only three.
      size_t lineFeeds = 0, crLfs = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        ++lineFeeds;
        if (i > 0 && text[i - 1] == '\r') ++crLfs;
      }
      EXPECT_GT(lineFeeds, 4u);
      EXPECT_EQ(crLfs, crlf ? lineFeeds : 0u) << bom << crlf;
      EXPECT_EQ(ReadByWindow().size(), 2u) << bom << crlf;
    }
  }
}

TEST_F(StationDirectoryTest, AFaultyFileKeepsTheStationsBeforeItAndIsNeverSaved) {
  const std::string good = "{\"name\":\"A\",\"image\":\"" + Picture() + "\",\"url\":\"http://a\"}";
  // Each case gives the text, how many stations load before the fault, and the exact fault, which
  // names the file's path and the station's 1-based position.
  const struct {
    std::string text;
    size_t loaded;
    std::string fault;
  } cases[] = {
      {"[" + good + ", {\"name\":\"B\"", 0, "The station directory " + File().string() + " is not JSON"},
      {"{\"stations\": []}", 0, "The station directory " + File().string() + " is not a JSON array"},
      {"[" + good + ", {\"name\":\"B\",\"image\":\"x\"}, " + good + "]", 1, "Station 2 of " + File().string() + " has no \"url\""},
      {"[" + good + ", " + good + ", [1], " + good + "]", 2, "Station 3 of " + File().string() + " is not a JSON object"},
      {"[{\"name\":\"B\",\"image\":\"x\",\"url\":5}, " + good + "]", 0, "Station 1 of " + File().string() + ": \"url\" is not a string"},
  };
  // In the third case the second element lacks url, so only the first station loads and the fault
  // names Station 2; the good station after it is not loaded.
  for (const auto& [text, loaded, fault] : cases) {
    WriteFileBytes(File(), text);
    TStationDirectory directory = Load();
    ASSERT_TRUE(directory.Fault()) << text;
    EXPECT_EQ(*directory.Fault(), fault);
    EXPECT_EQ(directory.Count(), loaded) << text;
    directory.Add({"New", Picture(), "http://new"});  // editing works; saving does not
    // Save must throw with a message holding the fault and the warning about later stations, and
    // the file must keep the exact bytes written.
    try {
      directory.Save();
      ADD_FAILURE() << "saved over a faulty file: " << text;
    } catch (const EStationEditError& error) {
      EXPECT_NE(std::string(error.what()).find(fault), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("would lose every station after it"), std::string::npos);
    }
    EXPECT_EQ(ReadFileBytes(File()), text) << "the file is untouched";
  }
}

TEST_F(StationDirectoryTest, RefusedEditsChangeNothing) {
  WriteFileBytes(File(), "[{\"name\":\"A\",\"image\":\"station.png\",\"url\":\"http://a\"}]");
  TStationDirectory directory = Load();
  const struct {
    TStationFields station;
    std::string message;
  } cases[] = {
      {{" ", "station.png", "http://b"}, "A station needs a name"},
      {{"B", "station.png", ""}, "A station needs a stream address"},
      {{"B", "missing.png", "http://b"}, "Cannot load picture \"missing.png\""},
      {{"B", "broken.png", "http://b"}, "Cannot load picture \"broken.png\""},
      {{"B", "", "http://b"}, "Cannot load picture \"\""},
      {{"B\xFF", "station.png", "http://b"}, "not valid UTF-8"},
  };
  for (const auto& [station, message] : cases) {
    // Each invalid station is tried both as an Add and as an Edit of index 0. After each refusal
    // the one original station must still be there, with its name and picture unchanged.
    for (const bool edit : {false, true}) {
      try {
        edit ? directory.Edit(0, station) : directory.Add(station);
        ADD_FAILURE() << "accepted: " << message;
      } catch (const EStationEditError& error) {
        EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
      }
      ASSERT_EQ(directory.Count(), 1u);
      EXPECT_EQ(directory.Station(0).name, "A");
      EXPECT_EQ(directory.Station(0).image, "station.png");
    }
  }
  // Indexes past the end are refused with the same error type by Remove, Move and Edit, and the
  // count stays at one.
  EXPECT_THROW(directory.Remove(1), EStationEditError);
  EXPECT_THROW(directory.Move(0, 1), EStationEditError);
  EXPECT_THROW(directory.Edit(1, {"B", "station.png", "http://b"}), EStationEditError);
  EXPECT_EQ(directory.Count(), 1u);
}

TEST_F(StationDirectoryTest, AMissingFileStartsEmptyAndIsCreatedOnSave) {
  // The fixture's file does not exist yet, so Load reports no fault and an empty list. The first
  // Save creates the file, and removing the last station saves an empty JSON array.
  TStationDirectory directory = Load();
  EXPECT_FALSE(directory.Fault());
  EXPECT_EQ(directory.Count(), 0u);
  directory.Add({"Only", Picture(), "http://only"});
  directory.Save();
  EXPECT_EQ(ReadByWindow(), (std::vector<NameUrl>{{"Only", "http://only"}}));
  directory.Remove(0);
  directory.Save();
  EXPECT_TRUE(ReadByWindow().empty());
  EXPECT_EQ(LoadJsonFile(File()), nlohmann::json::array());
}

}  // namespace
}  // namespace lumenote
