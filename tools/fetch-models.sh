#!/usr/bin/env bash
# Fetches the models Lumenote needs into its Model/ folder, skipping those already there.
#
#   tools/fetch-models.sh [--model-dir DIR] [--nllb-archive URL|FILE]
#
# Model/ggml-base.bin
#   The whisper "base" model in ggml format, from whisper.cpp's model repository on Hugging Face
#   (the address whisper.cpp's models/download-ggml-model.sh uses). whisper.cpp publishes its SHA-1
#   in models/README.md: 465707469ff3a37a2b9b8d8f89f2f99de7299dac. The file must match it and
#   carry a ggml whisper header.
# Model/flores200_sacrebleu_tokenizer_spm.model
#   NLLB-200's SentencePiece model, from Meta's public download server (the address the NLLB
#   release points at, tinyurl.com/flores200sacrebleuspm). Meta publishes no checksum for it, so
#   the file is checked by loading it with spm_encode.
# Model/ggml-silero-v6.2.0.bin
#   The Silero voice-activity detector in whisper.cpp's ggml format, from whisper.cpp's VAD model
#   repository on Hugging Face (the address whisper.cpp's models/download-vad-model.sh uses). No
#   checksum is published beside it, so the file is checked by loading it with
#   lumenote-voice-check (built with the program). Optional: without it Lumenote runs with music
#   and silence recognised as before and says so; it does not count for the exit status.
# Model/nllb-200-distilled-600M-int8/
#   Only from an archive (.tar.gz, .tar.xz, .tar or .zip) whose address or file the user gives;
#   without one the script prints the converter command.
#
# Variables (each overrides the default named):
#   LUMENOTE_HOME                  runtime folder; the models go to its Model/ (default ./runtime)
#   LUMENOTE_WHISPER_URL           address of ggml-base.bin
#   LUMENOTE_WHISPER_SHA1          its SHA-1; set it empty to check the header alone
#   LUMENOTE_SPM_URL               address of the tokenizer
#   LUMENOTE_SPM_SHA256            its SHA-256 (none by default)
#   LUMENOTE_VOICE_URL             address of ggml-silero-v6.2.0.bin
#   LUMENOTE_VOICE_SHA256          its SHA-256 (none by default)
#   LUMENOTE_VOICE_CHECK           the lumenote-voice-check program (default: beside this script,
#                                  else build/release/tools or build/test/tools of the checkout)
#   LUMENOTE_NLLB_ARCHIVE          archive address or file of the converted NLLB-200 folder
#   LUMENOTE_NLLB_ARCHIVE_SHA256   its SHA-256 (optional)
#   LUMENOTE_FETCH_ATTEMPTS        tries per file, each resuming the last (default 3)
#
# Downloads run over HTTPS only. Each goes to "<name>.part" beside its target, resumes from there
# after a broken transfer (also in a later run), and is renamed to its final name only once
# checked: a file under a final name is always whole. Exit status: 0 when every model is in place,
# 1 when one is still missing, 2 for a usage error.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODEL_DIR="${LUMENOTE_HOME:-$ROOT/runtime}/Model"
NLLB_ARCHIVE="${LUMENOTE_NLLB_ARCHIVE:-}"
WHISPER_URL="${LUMENOTE_WHISPER_URL:-https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin}"
WHISPER_SHA1="${LUMENOTE_WHISPER_SHA1-465707469ff3a37a2b9b8d8f89f2f99de7299dac}"
SPM_URL="${LUMENOTE_SPM_URL:-https://dl.fbaipublicfiles.com/large_objects/nllb/models/spm_200/flores200_sacrebleu_tokenizer_spm.model}"
SPM_SHA256="${LUMENOTE_SPM_SHA256:-}"
NLLB_SHA256="${LUMENOTE_NLLB_ARCHIVE_SHA256:-}"
VOICE_URL="${LUMENOTE_VOICE_URL:-https://huggingface.co/ggml-org/whisper-vad/resolve/main/ggml-silero-v6.2.0.bin}"
VOICE_SHA256="${LUMENOTE_VOICE_SHA256:-}"
ATTEMPTS="${LUMENOTE_FETCH_ATTEMPTS:-3}"

WHISPER_NAME="ggml-base.bin"
SPM_NAME="flores200_sacrebleu_tokenizer_spm.model"
VOICE_NAME="ggml-silero-v6.2.0.bin"
NLLB_NAME="nllb-200-distilled-600M-int8"
CONVERTER_COMMAND="pip install ctranslate2 transformers sentencepiece torch && ct2-transformers-converter --model facebook/nllb-200-distilled-600M --quantization int8 --output_dir $NLLB_NAME"

UNREACHED=()  # hosts that could not be reached (no network, refused, timed out)

say() { printf '[models] %s\n' "$*" >&2; }

usage() {
  say "usage: tools/fetch-models.sh [--model-dir DIR] [--nllb-archive URL|FILE]"
  exit 2
}

parse_arguments() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --model-dir) [ $# -ge 2 ] || usage; MODEL_DIR="$2"; shift 2 ;;
      --nllb-archive) [ $# -ge 2 ] || usage; NLLB_ARCHIVE="$2"; shift 2 ;;
      -h|--help) usage ;;
      *) say "unknown argument: $1"; usage ;;
    esac
  done
  case "$ATTEMPTS" in ''|*[!0-9]*|0) say "LUMENOTE_FETCH_ATTEMPTS must be a positive number"; exit 2 ;; esac
}

# Whether a checksum of the given kind (sha1, sha256) matches; an empty expected value passes.
checksum_matches() {
  local file="$1" kind="$2" expected="$3" actual
  [ -n "$expected" ] || return 0
  actual="$("${kind}sum" "$file" | cut -d' ' -f1)"
  if [ "${actual,,}" != "${expected,,}" ]; then
    say "$(basename "$file" .part): $kind checksum $actual, expected $expected"
    return 1
  fi
}

# A whisper model in ggml format: the magic "ggml" (0x67676d6c, little-endian) and eleven positive
# header numbers, of which n_mels (the tenth) is 80 or 128.
whisper_model_loads() {
  local -a words
  read -r -a words < <(od -An -v -t u4 -N 48 "$1" | tr -s ' \n' ' ')
  if [ "${#words[@]}" -ne 12 ] || [ "${words[0]}" != 1734831468 ]; then
    say "$WHISPER_NAME: not a ggml model (no ggml header)"
    return 1
  fi
  local value
  for value in "${words[@]:1:9}"; do
    [ "$value" -gt 0 ] && [ "$value" -lt 1000000 ] || { say "$WHISPER_NAME: implausible ggml header"; return 1; }
  done
  case "${words[10]}" in 80|128) ;; *) say "$WHISPER_NAME: implausible ggml header (n_mels ${words[10]})"; return 1 ;; esac
}

spm_model_loads() {
  command -v spm_encode >/dev/null || { say "spm_encode is missing (Debian package sentencepiece)"; return 1; }
  if ! printf 'Hello world.\n' | spm_encode --model="$1" >/dev/null 2>&1; then
    say "$SPM_NAME: SentencePiece cannot load it"
    return 1
  fi
}

voice_checker() {
  local candidate
  for candidate in "${LUMENOTE_VOICE_CHECK:-}" "$(dirname "${BASH_SOURCE[0]}")/lumenote-voice-check" \
    "$ROOT/build/release/tools/lumenote-voice-check" "$ROOT/build/test/tools/lumenote-voice-check"; do
    [ -n "$candidate" ] && [ -x "$candidate" ] && { printf '%s\n' "$candidate"; return 0; }
  done
  return 1
}

voice_model_loads() {
  local checker reason
  checker="$(voice_checker)" || { say "$VOICE_NAME: lumenote-voice-check is missing (build Lumenote first)"; return 1; }
  if ! reason="$("$checker" "$1" 2>&1)"; then
    say "$VOICE_NAME: the voice detector cannot load it ($reason)"
    return 1
  fi
}

note_unreached() {
  local host="${1#https://}"
  host="${host%%/*}"
  [[ " ${UNREACHED[*]} " == *" $host "* ]] || UNREACHED+=("$host")
}

# Downloads url to part, resuming what part already holds. Returns 0 when whole, 3 when the host
# could not be reached, 1 for any other failure (the part is kept for a later resume).
download_part() {
  local url="$1" part="$2" attempt rc
  case "$url" in
    https://*) ;;
    *) say "refusing $url: models are fetched over HTTPS only"; return 1 ;;
  esac
  for ((attempt = 1; attempt <= ATTEMPTS; attempt++)); do
    [ -s "$part" ] && say "resuming at byte $(stat -c %s "$part")"
    local code
    code="$(curl --fail --location --proto =https --proto-redir =https --connect-timeout 30 \
      --speed-limit 1024 --speed-time 60 --continue-at - --progress-bar --write-out '%{http_code}' \
      --output "$part" "$url")"
    rc=$?
    # 416: the part already holds the whole file (a run that ended before checking it); the
    # checks that follow decide whether it is good.
    [ "$rc" -eq 22 ] && [ "$code" = 416 ] && [ -s "$part" ] && return 0
    case "$rc" in
      0) return 0 ;;
      6|7) note_unreached "$url"; return 3 ;;
      28) if [ ! -s "$part" ]; then note_unreached "$url"; return 3; fi; say "the transfer stalled" ;;
      33) say "the server cannot resume; starting over"; rm -f "$part" ;;
      *) say "download broke (curl exit $rc)" ;;
    esac
  done
  return 1
}

# fetch_file name url checksum-kind checksum check-function: fetches Model/<name> unless present.
fetch_file() {
  local name="$1" url="$2" kind="$3" sum="$4" check="$5"
  local target="$MODEL_DIR/$name" part="$MODEL_DIR/$name.part" rc
  [ -e "$target" ] && return 0
  say "fetching $name from $url"
  download_part "$url" "$part"
  rc=$?
  [ "$rc" -eq 0 ] || return "$rc"
  if ! checksum_matches "$part" "$kind" "$sum" || ! "$check" "$part"; then
    say "$name refused; nothing was kept"
    rm -f "$part"
    return 1
  fi
  mv -f "$part" "$target" && say "$name is in place"
}

# The folder holding model.bin, config.json and the shared vocabulary, within an unpacked archive.
find_nllb_folder() {
  local model
  while IFS= read -r model; do
    local folder
    folder="$(dirname "$model")"
    if [ -f "$folder/config.json" ] && { [ -f "$folder/shared_vocabulary.json" ] || [ -f "$folder/shared_vocabulary.txt" ]; }; then
      printf '%s\n' "$folder"
      return 0
    fi
  done < <(find "$1" -maxdepth 3 -type f -name model.bin)
  return 1
}

unpack_archive() {
  local archive="$1" into="$2" source_name="$3"
  case "$source_name" in
    *.zip) unzip -q "$archive" -d "$into" ;;
    # GNU tar refuses members whose names climb out with ".." and strips leading slashes.
    *) tar -xf "$archive" -C "$into" --no-same-owner --no-same-permissions ;;
  esac
}

fetch_nllb() {
  local target="$MODEL_DIR/$NLLB_NAME"
  [ -d "$target" ] && return 0
  if [ -z "$NLLB_ARCHIVE" ]; then
    say "$NLLB_NAME/ is missing. Convert it on a machine with Python:"
    say "  $CONVERTER_COMMAND"
    say "and copy the folder to $MODEL_DIR/, or pass its archive with --nllb-archive URL|FILE."
    return 1
  fi
  local archive="$NLLB_ARCHIVE" rc
  if [ ! -f "$NLLB_ARCHIVE" ]; then
    archive="$MODEL_DIR/.nllb-archive.part"
    say "fetching the $NLLB_NAME archive from $NLLB_ARCHIVE"
    download_part "$NLLB_ARCHIVE" "$archive"
    rc=$?
    [ "$rc" -eq 0 ] || return "$rc"
  fi
  if ! checksum_matches "$archive" sha256 "$NLLB_SHA256"; then
    [ "$archive" = "$NLLB_ARCHIVE" ] || rm -f "$archive"
    return 1
  fi
  local unpack folder
  unpack="$(mktemp -d "$MODEL_DIR/.nllb-unpack.XXXXXX")" || return 1
  if unpack_archive "$archive" "$unpack" "${NLLB_ARCHIVE%%\?*}" && folder="$(find_nllb_folder "$unpack")"; then
    mv "$folder" "$target" && say "$NLLB_NAME/ is in place"
  else
    say "the archive holds no CTranslate2 model folder (model.bin, config.json, shared_vocabulary)"
  fi
  rm -rf "$unpack"
  [ "$archive" = "$NLLB_ARCHIVE" ] || rm -f "$archive"
  [ -d "$target" ]
}

# One paragraph for a machine without a way to the model hosts.
explain_offline() {
  local missing=()
  [ -e "$MODEL_DIR/$WHISPER_NAME" ] || missing+=("$WHISPER_NAME (the whisper base model, from $WHISPER_URL)")
  [ -e "$MODEL_DIR/$SPM_NAME" ] || missing+=("$SPM_NAME (the NLLB-200 tokenizer, from $SPM_URL)")
  [ -d "$MODEL_DIR/$NLLB_NAME" ] || missing+=("the folder $NLLB_NAME (the NLLB-200 translation model, made with: $CONVERTER_COMMAND)")
  [ -e "$MODEL_DIR/$VOICE_NAME" ] || missing+=("$VOICE_NAME (the voice detector, optional, from $VOICE_URL)")
  local list="" item
  for item in "${missing[@]}"; do list+="${list:+; }$item"; done
  printf '\n%s\n\n' "Lumenote could not reach ${UNREACHED[*]}, so these models are still missing in $MODEL_DIR: $list. Fetch them on a machine that is online, put them in that folder under these names (or point LUMENOTE_WHISPER_URL, LUMENOTE_SPM_URL and LUMENOTE_NLLB_ARCHIVE at a copy you can reach) and run tools/fetch-models.sh again. Lumenote starts without them and says which one it lacks." \
    | fold -s -w 100 >&2
}

main() {
  parse_arguments "$@"
  mkdir -p "$MODEL_DIR" || exit 1
  # Two runs at once would write the same partial files.
  exec 9>"$MODEL_DIR/.fetch-models.lock"
  flock -n 9 || { say "another fetch is running for $MODEL_DIR"; exit 1; }
  fetch_file "$WHISPER_NAME" "$WHISPER_URL" sha1 "$WHISPER_SHA1" whisper_model_loads
  fetch_file "$SPM_NAME" "$SPM_URL" sha256 "$SPM_SHA256" spm_model_loads
  fetch_nllb
  fetch_file "$VOICE_NAME" "$VOICE_URL" sha256 "$VOICE_SHA256" voice_model_loads ||
    say "$VOICE_NAME is missing: Lumenote runs without skipping music and silence"
  [ "${#UNREACHED[@]}" -eq 0 ] || explain_offline
  [ -e "$MODEL_DIR/$WHISPER_NAME" ] && [ -e "$MODEL_DIR/$SPM_NAME" ] && [ -d "$MODEL_DIR/$NLLB_NAME" ]
}

main "$@"
