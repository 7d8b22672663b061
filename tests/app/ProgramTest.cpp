// The real programs: the runtime preparer and lumenote started in a prepared folder.
#include "app/FormMain.h"
#include "app/StationDirectory.h"
#include "platform/RuntimeFiles.h"
#include "store/DataModule.h"
#include "store/Setting.h"
#include "tests/app/RuntimeFixture.h"

#include <QImageReader>

#include <gtest/gtest.h>

namespace lumenote {
namespace {

using test::ReadFileBytes;
using test::TempDir;

TEST(RuntimePreparer, CreatesWhatIsMissingAndKeepsWhatExists) {
  TempDir root;
  std::string output;
  // PrepareRuntime returns the preparer's exit status and fills output with what it printed.
  ASSERT_EQ(test::PrepareRuntime(root.path(), &output), 0) << output;
  for (const char* folder : {"Data", "Model", "Recordings", "Clips", "bin"}) {
    EXPECT_TRUE(std::filesystem::is_directory(root / folder)) << folder;
  }
  // The settings file is the default settings as JSON text, behind a UTF-8 byte order mark.
  EXPECT_EQ(ReadFileBytes(root / "Data" / "Setting.json"),
            std::string(kUtf8Bom) + TSetting().ToJsonText());
  // Models are not created: the output names each model's expected path and the converter tool.
  for (const char* model : {"ggml-base.bin", "nllb-200-distilled-600M-int8",
                            "flores200_sacrebleu_tokenizer_spm.model"}) {
    EXPECT_NE(output.find((root / "Model" / model).string()), std::string::npos) << model;
  }
  EXPECT_NE(output.find("ct2-transformers-converter"), std::string::npos);

  for (const char* still : {"Brindle.jpg", "BrindleListen.jpg"}) {
    // QImageReader reads format and size from the file's header without decoding the whole
    // picture.
    QImageReader reader(QString::fromStdString((root / "Data" / "Clip" / still).string()));
    EXPECT_EQ(reader.format(), "jpeg") << still;
    EXPECT_EQ(reader.size(), QSize(1920, 1080)) << still;
  }
  {
    // Station pictures load relative to bin/. The catalogue gets one clip and one finished
    // recording so the second run can be checked to keep them.
    test::TWorkingDirectory cwd(root / "bin");
    TRadioList stations;
    LoadRadioList(kStationFile, stations);  // every picture loads from the working directory
    EXPECT_GE(stations.size(), 4u);
    TdmApp catalogue(kCatalogueFile);
    EXPECT_NO_THROW(catalogue.DataModuleCreate());
    catalogue.InsertClip("Kept", "f", 0, 1.0);
    catalogue.FinishRecording(catalogue.InsertRecording("Kept", "f"));
  }

  // A second run changes nothing that exists, user edits included.
  test::WriteFileBytes(root / "Data" / "Setting.json", "edited");
  test::WriteFileBytes(root / "Data" / "config.json", "[]");
  test::WriteFileBytes(root / "Data" / "Clip" / "Brindle.jpg", "mine");
  test::PlaceGeneratedModels(root.path());
  output.clear();
  ASSERT_EQ(test::PrepareRuntime(root.path(), &output), 0) << output;
  EXPECT_EQ(output.find("Missing"), std::string::npos) << output;
  EXPECT_EQ(output.find("created"), std::string::npos) << output;
  EXPECT_EQ(ReadFileBytes(root / "Data" / "Setting.json"), "edited");
  EXPECT_EQ(ReadFileBytes(root / "Data" / "config.json"), "[]");
  EXPECT_EQ(ReadFileBytes(root / "Data" / "Clip" / "Brindle.jpg"), "mine");
  // Opened by full path, since the working directory is no longer bin/.
  TdmApp catalogue(root / "Data" / "Lumenote.sqlite");
  EXPECT_EQ(catalogue.QueryClips().size(), 1u);
  EXPECT_EQ(catalogue.QueryRecordings().size(), 1u);
}

TEST(Program, EndsWithTheSpeechModelErrorAndReportsACatalogueFailureOnTheWay) {
  TempDir root;
  ASSERT_EQ(test::PrepareRuntime(root.path()), 0);
  // Without the catalogue file, the program reports it cannot open its database, then goes on
  // until the missing speech model ends it.
  std::filesystem::remove(root / "Data" / "Lumenote.sqlite");
  std::string output;
  // 2>&1 merges error output into the same stream, so both messages land in output in the order
  // they were written.
  const int status = test::RunCommand("cd '" + (root / "bin").string() + "' && QT_QPA_PLATFORM=offscreen '" +
                                          test::ProgramBinary().string() + "' 2>&1",
                                      &output);
  EXPECT_EQ(status, 1) << output;
  const auto catalogueError = output.find("unable to open database file");
  const auto modelError = output.find("No model file specified");
  EXPECT_NE(catalogueError, std::string::npos) << output;
  EXPECT_NE(modelError, std::string::npos) << output;
  EXPECT_LT(catalogueError, modelError) << "the data module comes before the main window";
}

}  // namespace
}  // namespace lumenote
