/*
 * Brings a runtime folder to a usable state without touching anything already there. Every step
 * checks for existence first and logs only what it creates. PrepareRuntimeFolder creates the
 * directories first, then runs the setting, station, catalogue and still steps in that order,
 * because those steps write into the directories. Paths come from RuntimePath, and the pictures
 * come from the drawing functions in Pictures. ReportMissingModels is separate and never creates
 * anything: it only checks the three model paths and prints instructions for fetching each missing
 * one.
 */
#include "tools/runtime/RuntimeFolder.h"

#include "platform/RuntimeFiles.h"
#include "store/DataModule.h"
#include "store/JsonFile.h"
#include "store/Setting.h"
#include "tools/runtime/Pictures.h"

#include <QImageWriter>

#include <stdexcept>
#include <string>

namespace lumenote::runtime {
namespace {

namespace fs = std::filesystem;

// A station's directory entry and the input for its picture: name and url go into the JSON, while
// shortName and colour are drawn on the tile.
struct TStation {
  const char* name;
  const char* shortName;
  const char* picture;  // file name under Data/
  QColor colour;
  const char* url;
};

// Well-known public talk and news stations.
const TStation kStations[] = {
    {"BBC World Service", "BBC WS", "station-bbc-world-service.png", QColor(166, 25, 46),
     "https://stream.live.vc.bbcmedia.co.uk/bbc_world_service"},
    {"BBC Radio 4", "R4", "station-bbc-radio-4.png", QColor(0, 102, 153),
     "https://stream.live.vc.bbcmedia.co.uk/bbc_radio_fourfm"},
    {"NPR News", "NPR", "station-npr.png", QColor(35, 35, 35),
     "https://npr-ice.streamguys1.com/live.mp3"},
    {"WNYC 93.9 FM", "WNYC", "station-wnyc.png", QColor(204, 51, 0),
     "https://fm939.wnyc.org/wnycfm"},
    {"franceinfo", "info", "station-franceinfo.png", QColor(230, 130, 0),
     "https://icecast.radiofrance.fr/franceinfo-midfi.mp3"},
    {"Deutschlandfunk", "DLF", "station-deutschlandfunk.png", QColor(0, 70, 130),
     "https://st01.sslstream.dlf.de/dlf/01/128/mp3/stream.mp3"},
};

// A quality of -1 leaves the writer's default. A write failure becomes a runtime_error carrying
// the writer's message, which ends the preparation.
void SaveImage(const QImage& image, const fs::path& file, const char* format, int quality = -1) {
  QImageWriter writer(QString::fromStdString(file.string()), format);
  if (quality >= 0) writer.setQuality(quality);
  if (!writer.write(image)) {
    throw std::runtime_error("cannot write " + file.string() + ": " +
                             writer.errorString().toStdString());
  }
}

// An existing setting file is kept as it is, even if its contents differ from the current
// defaults.
void EnsureSettingFile(const fs::path& root, std::ostream& log) {
  const fs::path file = RuntimePath(root, kSettingFile);
  if (fs::exists(file)) return;
  TSetting().Save(file);  // the defaults, exactly as the program writes them
  log << "created " << file.string() << "\n";
}

void EnsureStationDirectory(const fs::path& root, std::ostream& log) {
  // Each picture is checked on its own, so a deleted one is redrawn without rewriting the others.
  // This relies on Data/ having been created first by PrepareRuntimeFolder.
  for (const auto& station : kStations) {
    const fs::path picture = RuntimePath(root, kDataFolder) / station.picture;
    if (fs::exists(picture)) continue;
    SaveImage(DrawStationPicture(QString::fromUtf8(station.shortName), station.colour), picture,
              "png");
    log << "created " << picture.string() << "\n";
  }
  const fs::path file = RuntimePath(root, kStationFile);
  // The JSON is written only when it is absent, and independently of the picture step, so hand
  // edits to it survive a rerun.
  if (fs::exists(file)) return;
  // ordered_json keeps each entry's keys in insertion order (name, image, url) in the written
  // file.
  nlohmann::ordered_json directory = nlohmann::ordered_json::array();
  for (const auto& station : kStations) {
    // Pictures are found from the program's working directory, bin/.
    directory.push_back({{"name", station.name},
                         {"image", std::string(kDataFolder) + station.picture},
                         {"url", station.url}});
  }
  // dump(2) indents by two spaces, and the appended newline ends the file.
  WriteFileAtomically(file, directory.dump(2) + "\n");
  log << "created " << file.string() << "\n";
}

void EnsureCatalogue(const fs::path& root, std::ostream& log) {
  const fs::path file = RuntimePath(root, kCatalogueFile);
  // The check must come before CreateCatalogueTables, since afterwards the file exists; this way
  // only a newly made catalogue is logged.
  const bool existed = fs::exists(file);
  CreateCatalogueTables(file);  // adds missing tables only
  if (!existed) log << "created " << file.string() << "\n";
}

void EnsureClipStills(const fs::path& root, std::ostream& log) {
  const fs::path folder = RuntimePath(root, kClipStillFolder);
  // The stills folder is created here because it is not in PrepareRuntimeFolder's directory list.
  fs::create_directories(folder);
  // Two stills with their drawing variant: BrindleListen.jpg with the sound waves and caption,
  // Brindle.jpg without. Both are saved as JPEG at quality 90.
  for (const auto& [name, listen] : {std::pair{"BrindleListen.jpg", true}, {"Brindle.jpg", false}}) {
    const fs::path file = folder / name;
    if (fs::exists(file)) continue;
    SaveImage(DrawClipStill(listen), file, "jpeg", 90);
    log << "created " << file.string() << "\n";
  }
}

}  // namespace

void PrepareRuntimeFolder(const fs::path& root, std::ostream& log) {
  for (const char* folder : {kDataFolder, kModelFolder, kRecordingsFolder, kClipsFolder}) {
    fs::create_directories(RuntimePath(root, folder));
  }
  // bin/ is built directly under root rather than through RuntimePath.
  fs::create_directories(root / "bin");  // the program's working directory
  EnsureSettingFile(root, log);
  EnsureStationDirectory(root, log);
  EnsureCatalogue(root, log);
  EnsureClipStills(root, log);
}

// Only existence is checked, not contents, so the result is 0 to 3.
int ReportMissingModels(const fs::path& root, std::ostream& out) {
  const fs::path speechModel = RuntimePath(root, kWhisperModelFile);
  const fs::path translateModel = RuntimePath(root, kTranslateModelDir);
  const fs::path tokenizer = RuntimePath(root, kTokenizerModelFile);
  int missing = 0;
  if (!fs::exists(speechModel)) {
    ++missing;
    out << "Missing speech model: " << speechModel.string() << "\n"
        << "  The whisper.cpp 'base' model in ggml format. Get ggml-base.bin from whisper.cpp's\n"
        << "  model downloads (whisper.cpp's models/download-ggml-model.sh base fetches it) and\n"
        << "  put it there.\n";
  }
  // The translation model must be a directory, so a plain file under that name counts as missing.
  if (!fs::is_directory(translateModel)) {
    ++missing;
    out << "Missing translation model folder: " << translateModel.string() << "\n"
        << "  NLLB-200 (facebook/nllb-200-distilled-600M) in CTranslate2's format. On a machine\n"
        << "  with Python: pip install ctranslate2 transformers sentencepiece torch, then\n"
        << "    ct2-transformers-converter --model facebook/nllb-200-distilled-600M \\\n"
        << "      --quantization int8 --output_dir nllb-200-distilled-600M-int8\n"
        << "  and copy the folder there.\n";
  }
  if (!fs::exists(tokenizer)) {
    ++missing;
    out << "Missing tokenizer model: " << tokenizer.string() << "\n"
        << "  The SentencePiece model of NLLB-200 (the FLORES-200 sacreBLEU SPM published with\n"
        << "  NLLB; the sentencepiece.bpe.model of facebook/nllb-200-distilled-600M holds the\n"
        << "  same 256,000 pieces). Save it there under this name.\n";
  }
  return missing;
}

}  // namespace lumenote::runtime
