#!/usr/bin/env bash
# The model fetcher against a local HTTPS server with byte ranges: a good download of all three
# models, refused files (wrong checksum, wrong content, plain HTTP) that leave nothing under their
# final names, a cut download resumed by the next run, and the paragraph for a machine offline.
#
#   fetch_models_test.sh <source dir> <scratch dir> <lumenote-voice-check> [voice detector model]
set -uo pipefail

SOURCE="$1"
WORK="$2"
VOICE_CHECK="$3"
VOICE_MODEL="${4:-}"
FETCH="$SOURCE/tools/fetch-models.sh"
FAILURES=0
PASSES=0
SERVER_PID=""

rm -rf "$WORK" && mkdir -p "$WORK/served"
cleanup() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null; }
trap cleanup EXIT

check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then PASSES=$((PASSES + 1)); else FAILURES=$((FAILURES + 1)); echo "FAILED: $what" >&2; fi
}

# --- fixtures -------------------------------------------------------------------------------
# A whisper "model": the ggml magic, the base model's header numbers, then 300 kB of filler.
make_whisper_model() {
  /usr/bin/python3 - "$1" <<'EOF'
import os, struct, sys
header = struct.pack("<12i", 0x67676d6c, 51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1)
with open(sys.argv[1], "wb") as f:
    f.write(header + os.urandom(300_000))
EOF
}

make_spm_model() {
  local text="$WORK/spm-text.txt"
  for i in $(seq 1 200); do
    echo "the quick brown fox $i jumps over the lazy dog while the radio plays song number $i"
  done >"$text"
  spm_train --input="$text" --model_prefix="$WORK/spm" --vocab_size=60 --model_type=unigram \
    >/dev/null 2>&1 && mv "$WORK/spm.model" "$1"
}

make_nllb_archive() {
  local folder="$WORK/pack/nllb-200-distilled-600M-int8"
  mkdir -p "$folder"
  echo '{"add_source_bos": false}' >"$folder/config.json"
  echo '["<s>", "</s>"]' >"$folder/shared_vocabulary.json"
  head -c 4096 /dev/urandom >"$folder/model.bin"
  tar -czf "$1" -C "$WORK/pack" nllb-200-distilled-600M-int8
  # The same folder as a zip archive, one level deeper.
  (cd "$WORK/pack" && /usr/bin/python3 -c '
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ("config.json", "shared_vocabulary.json", "model.bin"):
        z.write("nllb-200-distilled-600M-int8/" + name, "export/model/" + name)
' "$WORK/nllb.zip")
}

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1 ||
  { echo "cannot make a test certificate" >&2; exit 1; }
make_whisper_model "$WORK/served/ggml-base.bin"
make_spm_model "$WORK/served/tokenizer.model" || { echo "spm_train failed" >&2; exit 1; }
make_nllb_archive "$WORK/served/nllb.tar.gz"
head -c 200000 /dev/urandom >"$WORK/served/garbage.bin"
# The trained detector when the checkout has one beside it; otherwise a file it refuses.
if [ -n "$VOICE_MODEL" ] && [ -f "$VOICE_MODEL" ]; then
  cp "$VOICE_MODEL" "$WORK/served/silero.bin"
else
  echo "no voice detector model in tests/models: its good download is not tested" >&2
  cp "$WORK/served/garbage.bin" "$WORK/served/silero.bin"
fi
WHISPER_SIZE=$(stat -c %s "$WORK/served/ggml-base.bin")
CUT=$((WHISPER_SIZE * 2 / 5))

/usr/bin/python3 "$SOURCE/tests/fetch-models/range_server.py" --root "$WORK/served" \
  --cert "$WORK/cert.pem" --key "$WORK/key.pem" --port-file "$WORK/port" --log "$WORK/requests.log" \
  --cut "ggml-base.bin=$CUT" &
SERVER_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "the test server did not start" >&2; exit 1; }
BASE="https://127.0.0.1:$(cat "$WORK/port")"

# Every run trusts the test certificate and reads from the test server; variables given to run
# override these.
run_fetch() {  # run_fetch <model dir> [VAR=value ...] -- [arguments]
  local dir="$1"; shift
  local -a vars=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  env CURL_CA_BUNDLE="$WORK/cert.pem" \
    LUMENOTE_WHISPER_URL="$BASE/ggml-base.bin" \
    LUMENOTE_WHISPER_SHA1="$(sha1sum "$WORK/served/ggml-base.bin" | cut -d' ' -f1)" \
    LUMENOTE_SPM_URL="$BASE/tokenizer.model" \
    LUMENOTE_NLLB_ARCHIVE= \
    LUMENOTE_VOICE_URL="$BASE/silero.bin" \
    LUMENOTE_VOICE_CHECK="$VOICE_CHECK" \
    "${vars[@]}" "$FETCH" --model-dir "$dir" "$@" 2>"$dir.err"
}

no_file_named() { ! ls -A "$1" 2>/dev/null | grep -q -- "$2"; }
err_has() { grep -q -- "$2" "$1.err"; }
same_file() { cmp -s "$1" "$2"; }

# --- a cut download, resumed by the next run ------------------------------------------------
# The server cuts the first transfer of ggml-base.bin; with one try the run ends without it.
dir="$WORK/resume"
run_fetch "$dir" LUMENOTE_FETCH_ATTEMPTS=1 LUMENOTE_SPM_URL="$BASE/missing" -- ; status=$?
check "cut run fails" [ "$status" -ne 0 ]
check "cut run leaves no final file" no_file_named "$dir" '^ggml-base.bin$'
check "cut run keeps the part" [ "$(stat -c %s "$dir/ggml-base.bin.part" 2>/dev/null)" = "$CUT" ]
run_fetch "$dir" -- ; status=$?
check "resumed run asks for the rest" grep -q "^/ggml-base.bin bytes=$CUT-\$" "$WORK/requests.log"
check "resumed file is whole" same_file "$dir/ggml-base.bin" "$WORK/served/ggml-base.bin"
check "resumed run leaves no part" no_file_named "$dir" '\.part$'
check "without an archive the converter command is printed" err_has "$dir" "ct2-transformers-converter --model facebook/nllb-200-distilled-600M"
check "without the NLLB folder the run reports a missing model" [ "$status" -eq 1 ]

# A part that already holds the whole file (the server answers 416 to its range) is checked and
# kept rather than asked for again and again.
dir="$WORK/whole-part"
mkdir -p "$dir" && cp "$WORK/served/ggml-base.bin" "$dir/ggml-base.bin.part"
run_fetch "$dir" LUMENOTE_SPM_URL="$BASE/missing" -- ; status=$?
check "a whole part is asked for the rest" grep -q "^/ggml-base.bin bytes=$WHISPER_SIZE-\$" "$WORK/requests.log"
check "a whole part is checked and kept" same_file "$dir/ggml-base.bin" "$WORK/served/ggml-base.bin"
check "a whole part leaves no part" no_file_named "$dir" 'ggml-base.bin.part'

# --- a good download of all three -----------------------------------------------------------
dir="$WORK/good"
run_fetch "$dir" -- --nllb-archive "$BASE/nllb.tar.gz"; status=$?
check "good run succeeds" [ "$status" -eq 0 ]
check "whisper model fetched" same_file "$dir/ggml-base.bin" "$WORK/served/ggml-base.bin"
check "tokenizer fetched" same_file "$dir/flores200_sacrebleu_tokenizer_spm.model" "$WORK/served/tokenizer.model"
check "NLLB folder unpacked" same_file "$dir/nllb-200-distilled-600M-int8/model.bin" "$WORK/pack/nllb-200-distilled-600M-int8/model.bin"
if [ -n "$VOICE_MODEL" ] && [ -f "$VOICE_MODEL" ]; then
  check "voice detector fetched and loaded" same_file "$dir/ggml-silero-v6.2.0.bin" "$VOICE_MODEL"
fi
check "good run leaves no work files" [ -z "$(ls -A "$dir" | grep -v -x -e ggml-base.bin -e flores200_sacrebleu_tokenizer_spm.model -e nllb-200-distilled-600M-int8 -e ggml-silero-v6.2.0.bin -e .fetch-models.lock)" ]
check "progress is shown" err_has "$dir" "#"
# Without the trained detector the served one was refused, so a second run asks for it again:
# only the other files must not be fetched again.
counted_requests() {
  if [ -n "$VOICE_MODEL" ] && [ -f "$VOICE_MODEL" ]; then wc -l <"$WORK/requests.log"
  else grep -c -v '^/silero.bin' "$WORK/requests.log"; fi
}
requests_before=$(counted_requests)
run_fetch "$dir" -- ; status=$?
check "a second run with everything present succeeds" [ "$status" -eq 0 ]
check "a second run fetches nothing" [ "$(counted_requests)" -eq "$requests_before" ]

# The NLLB folder from an archive file on disk, a zip this time.
dir="$WORK/zip"
run_fetch "$dir" -- --nllb-archive "$WORK/nllb.zip"; status=$?
check "zip archive run succeeds" [ "$status" -eq 0 ]
check "NLLB folder unpacked from a zip" same_file "$dir/nllb-200-distilled-600M-int8/model.bin" "$WORK/pack/nllb-200-distilled-600M-int8/model.bin"
check "the given archive file is kept" [ -s "$WORK/nllb.zip" ]
check "no unpack folder is left" no_file_named "$dir" '^\.nllb'

# --- refused files leave nothing under their final names ------------------------------------
refused_case() {  # refused_case <name> <file that must not exist> <message> VAR=value...
  local name="$1" final="$2" message="$3"; shift 3
  local case_dir="$WORK/refused-$name"
  run_fetch "$case_dir" "$@" -- ; local case_status=$?
  check "$name: run fails" [ "$case_status" -ne 0 ]
  check "$name: nothing under the final name" [ ! -e "$case_dir/$final" ]
  check "$name: no part left" no_file_named "$case_dir" '\.part$'
  check "$name: no unpack folder left" no_file_named "$case_dir" '^\.nllb'
  check "$name: says why" err_has "$case_dir" "$message"
}
refused_case wrong-sha1 ggml-base.bin "sha1 checksum" \
  LUMENOTE_WHISPER_SHA1=0000000000000000000000000000000000000000
refused_case not-ggml ggml-base.bin "not a ggml model" \
  LUMENOTE_WHISPER_URL="$BASE/garbage.bin" LUMENOTE_WHISPER_SHA1=
refused_case wrong-sha256 flores200_sacrebleu_tokenizer_spm.model "sha256 checksum" \
  LUMENOTE_SPM_SHA256=0000000000000000000000000000000000000000000000000000000000000000
refused_case not-spm flores200_sacrebleu_tokenizer_spm.model "SentencePiece cannot load it" \
  LUMENOTE_SPM_URL="$BASE/garbage.bin"
refused_case not-an-archive nllb-200-distilled-600M-int8 "holds no CTranslate2 model folder" \
  LUMENOTE_NLLB_ARCHIVE="$BASE/garbage.bin"
refused_case wrong-archive-sha256 nllb-200-distilled-600M-int8 "sha256 checksum" \
  LUMENOTE_NLLB_ARCHIVE="$BASE/nllb.tar.gz" \
  LUMENOTE_NLLB_ARCHIVE_SHA256=0000000000000000000000000000000000000000000000000000000000000000
# The voice detector is optional: a file that does not load is refused, the others still count.
dir="$WORK/voice-refused"
run_fetch "$dir" LUMENOTE_VOICE_URL="$BASE/garbage.bin" -- --nllb-archive "$BASE/nllb.tar.gz"; status=$?
check "voice refused: the run still succeeds" [ "$status" -eq 0 ]
check "voice refused: nothing under its name" [ ! -e "$dir/ggml-silero-v6.2.0.bin" ]
check "voice refused: no part left" no_file_named "$dir" '\.part$'
check "voice refused: says why" err_has "$dir" "the voice detector cannot load it"
refused_case plain-http ggml-base.bin "over HTTPS only" \
  LUMENOTE_WHISPER_URL="http://127.0.0.1:$(cat "$WORK/port")/ggml-base.bin"

# --- offline: one paragraph naming what is missing and how to get it -------------------------
# A port that was just free refuses connections.
refused_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
dir="$WORK/offline"
run_fetch "$dir" LUMENOTE_WHISPER_URL="https://127.0.0.1:$refused_port/ggml-base.bin" \
  LUMENOTE_SPM_URL="https://127.0.0.1:$refused_port/tokenizer.model" \
  LUMENOTE_VOICE_URL="https://127.0.0.1:$refused_port/silero.bin" -- ; status=$?
check "offline run fails" [ "$status" -ne 0 ]
check "offline run leaves no files" [ -z "$(ls -A "$dir" | grep -v -x .fetch-models.lock)" ]
# The paragraph runs from its first line to the end of the output, without an empty line inside.
paragraph="$(sed -n '/^Lumenote could not reach/,$p' "$dir.err" | sed '${/^$/d}')"
check "offline paragraph names the host" grep -q "could not reach 127.0.0.1:$refused_port," <<<"$paragraph"
one_paragraph() { [ -n "$1" ] && ! grep -q '^$' <<<"$1"; }
check "offline text is one paragraph" one_paragraph "$paragraph"
joined="$(tr '\n' ' ' <<<"$paragraph" | tr -s ' ')"
for name in ggml-base.bin flores200_sacrebleu_tokenizer_spm.model nllb-200-distilled-600M-int8 \
  ct2-transformers-converter "Lumenote starts without them"; do
  check "offline paragraph mentions $name" grep -q -- "$name" <<<"$joined"
done

echo "$PASSES passed, $FAILURES failed"
[ "$FAILURES" -eq 0 ]
