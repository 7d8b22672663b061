#!/usr/bin/python3
"""Plain NumPy reference of an NLLB-200 model in CTranslate2's folder format: a test oracle.

It reads model.bin (binary versions 2 to 6), config.json and shared_vocabulary.json with its own
small reader, runs the M2M100 encoder-decoder (pre-norm layers, scaled embeddings plus the stored
sinusoidal positions, fused Q/K/V projections, final layer norms, output projection tied to the
embeddings) and decodes with CTranslate2's default beam search. Everything is computed in float64.
A linear product with int8 weights runs as CTranslate2's int8 GEMM does: each input row is
quantized on its own (scale 127 / max|x|, 1 for a row of zeros; values rounded half to even), the
integer products are summed exactly, and the sum is divided by the input row's scale and the
weight row's scale before the bias is added. The output projection is such a product too.
Embedding lookups take the int8 row divided by its scale; float16 and float32 weights are used
as they are.

Translate:
  nllb_reference.py --model DIR --source-ids "i1 i2 ..." --target-prefix ID --steps K
                    [--beam B] [--max-length L] [--patience P] [--length-penalty X]

  --source-ids is the complete encoder input, used as given (e.g. "256047 ... 2": language code,
  pieces, </s>), cut to 1024 tokens keeping its trailing </s> (and language code).
  --target-prefix is the target-language id. The decoder is fed decoder_start_token from
  config.json ("</s>"), then the prefix, then the generated tokens. Step 0 is the forced prefix
  (</s> is blocked at that step only); at the first free step </s> proposed by a secondary
  candidate is replaced by token 0 with score -1e10. Decoding stops after round(B * patience)
  finished hypotheses or at max-length steps (the prefix counts as one); a hypothesis scores
  sum(log p) / len ** length_penalty with len counting the prefix and the final </s>.

Prints one JSON object:
  "tokens": the best hypothesis after the language token, without its final </s>
            (CTranslate2's hypotheses[0][1:]);
  "ended":  true when that hypothesis ended with </s>, false when it hit the length bound;
  "score":  its final (length-normalised) score;
  "logits": for t = 0 .. min(K, len(tokens) + 1) - 1, the log-softmax over the whole vocabulary
            of the decoder output after the input </s> <target-prefix> tokens[0..t-1], i.e. the
            distribution from which tokens[t] (or the final </s>) was chosen along the returned
            hypothesis. Row 0 is the first step after the forced prefix. With --beam 1 these
            are exactly greedy decoding's per-step log-probabilities. No token is masked in
            these rows.

Translate one sentence of text (no splitting into sentences):
  nllb_reference.py --model DIR --spm FILE.model --text "..." --source-lang eng_Latn
                    --target-lang fra_Latn [--beam B] [--max-length L]
  tokenises with Debian's spm_encode, maps each piece to its id by looking the string up in the
  vocabulary (<unk> when absent), translates "<source-lang> pieces </s>" as above and prints
  {"text", "tokens", "ended"}: the pieces of the result without specials, language codes,
  <mask> and madeupword*, joined, U+2581 turned into spaces, leading spaces removed.

Inspect a folder:
  nllb_reference.py --model DIR --dump-variables
  prints {"version", "spec", "revision", "variables": {name: {"dtype", "shape"}},
          "aliases": {alias: target}}; a scalar also has its "value", an int8 matrix the
          smallest and largest of its rows' max |value| as "row_amax".
"""

import argparse
import json
import math
import os
import struct
import subprocess
import sys

import numpy as np

DTYPES = {0: np.float32, 1: np.int8, 2: np.int16, 3: np.int32, 4: np.float16}
DTYPE_NAMES = {0: "float32", 1: "int8", 2: "int16", 3: "int32", 4: "float16", 5: "bfloat16"}
OLD_ITEM_TYPES = {4: 0, 2: 2, 1: 1}  # before version 4: item size -> dtype code
MAX_INPUT_LENGTH = 1024
NEG = -1e10


# ---------------------------------------------------------------------------------------------
# model.bin


class ModelFile:
    """Variables of a model.bin: raw arrays by name, with aliases resolved on lookup."""

    def __init__(self, path):
        with open(path, "rb") as stream:
            self.data = stream.read()
        self.offset = 0
        self.version = self._u32()
        if not 1 <= self.version <= 6:
            raise ValueError("unsupported model.bin version %d" % self.version)
        self.spec, self.revision = "", 1
        if self.version >= 2:
            self.spec = self._string()
            self.revision = self._u32()
        self.variables = {}
        self.dtype_codes = {}
        for _ in range(self._u32()):
            name = self._string()
            shape = [self._u32() for _ in range(self._u8())]
            if self.version >= 4:
                code, size = self._u8(), self._u32()
            else:
                code = OLD_ITEM_TYPES[self._u8()]
                size = self._u32() * np.dtype(DTYPES[code]).itemsize
            if code == 5:
                raw = np.frombuffer(self._take(size), dtype="<u2").astype(np.uint32) << 16
                array = raw.view(np.float32)
            else:
                array = np.frombuffer(self._take(size), dtype=np.dtype(DTYPES[code]).newbyteorder("<"))
            if array.size != max(1, int(np.prod(shape))):
                raise ValueError("size mismatch for " + name)
            self.variables[name] = array.reshape(shape)
            self.dtype_codes[name] = code
        self.aliases = {}
        if self.version >= 3:
            for _ in range(self._u32()):
                alias = self._string()
                self.aliases[alias] = self._string()
        if self.offset != len(self.data):
            raise ValueError("trailing bytes after the aliases")

    def _take(self, size):
        if self.offset + size > len(self.data):
            raise ValueError("truncated model.bin")
        chunk = self.data[self.offset:self.offset + size]
        self.offset += size
        return chunk

    def _u8(self):
        return self._take(1)[0]

    def _u32(self):
        return struct.unpack("<I", self._take(4))[0]

    def _string(self):
        length = struct.unpack("<H", self._take(2))[0]
        if length == 0:
            raise ValueError("empty string")
        return self._take(length)[:-1].decode("utf-8")

    def resolve(self, name):
        if name in self.variables:
            return name
        alias = self.aliases.get(name)
        if alias is None and name.endswith("_scale"):
            base = self.aliases.get(name[:-len("_scale")])
            alias = base + "_scale" if base else None
        return alias if alias in self.variables else None

    def has(self, name):
        return self.resolve(name) is not None

    def raw(self, name):
        found = self.resolve(name)
        if found is None:
            raise KeyError(name)
        return self.variables[found]

    def is_quantized(self, name):
        return self.raw(name).dtype == np.int8 and self.has(name + "_scale")

    def floats(self, name):
        """A variable as float64, int8 weights divided by their per-row scale."""
        value = self.raw(name)
        if value.dtype == np.int8 and self.has(name + "_scale"):
            scale = self.raw(name + "_scale").astype(np.float64)
            return value.astype(np.float64) / scale.reshape(-1, *([1] * (value.ndim - 1)))
        return value.astype(np.float64)

    def scalar(self, name, default):
        if not self.has(name):
            return default
        return self.raw(name).reshape(-1)[0].item()

    def _describe_variable(self, name):
        array = self.variables[name]
        out = {"dtype": DTYPE_NAMES[self.dtype_codes[name]], "shape": list(array.shape)}
        if array.ndim == 0:
            out["value"] = array.item()
        elif array.dtype == np.int8 and array.ndim == 2:
            row_amax = np.abs(array.astype(np.int32)).max(axis=1)
            out["row_amax"] = [int(row_amax.min()), int(row_amax.max())]
        return out

    def describe(self):
        return {
            "version": self.version,
            "spec": self.spec,
            "revision": self.revision,
            "variables": {name: self._describe_variable(name) for name in self.variables},
            "aliases": self.aliases,
        }


# ---------------------------------------------------------------------------------------------
# The transformer.


def layer_norm(x, gamma, beta, eps=1e-5):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * gamma + beta


def quantize_rows(x):
    """Each row of x as int8 values (held in float64) and its scale: 127 / max|row|, or 1 for a
    row of zeros; x * scale rounded half to even."""
    amax = np.abs(x).max(axis=-1, keepdims=True)
    scale = 127.0 / np.where(amax != 0.0, amax, 127.0)
    return np.clip(np.rint(x * scale), -127.0, 127.0), scale


def int8_product(x, weight, weight_scale):
    """x @ (weight / weight_scale).T with x quantized row by row. The integer sums are exact:
    every partial sum is an integer far below 2**53."""
    q, x_scale = quantize_rows(x)
    return (q @ weight.T) / (x_scale * weight_scale.reshape(1, -1))


def log_softmax(x):
    shifted = x - x.max(axis=-1, keepdims=True)
    return shifted - np.log(np.exp(shifted).sum(axis=-1, keepdims=True))


def softmax(x):
    return np.exp(log_softmax(x))


class Model:
    def __init__(self, folder):
        self.file = ModelFile(os.path.join(folder, "model.bin"))
        with open(os.path.join(folder, "config.json"), encoding="utf-8") as stream:
            self.config = json.load(stream)
        with open(os.path.join(folder, "shared_vocabulary.json"), encoding="utf-8") as stream:
            self.vocabulary = json.load(stream)
        self.ids = {token: index for index, token in enumerate(self.vocabulary)}
        self.eos = self.ids[self.config.get("eos_token", "</s>")]
        self.start = self.ids[self.config.get("decoder_start_token") or "</s>"]
        self.embeddings = {side: self.file.floats(name) for side, name in
                           (("encoder", self._encoder_embeddings()),
                            ("decoder", "decoder/embeddings/weight"))}
        self.d_model = self.embeddings["decoder"].shape[1]
        self.epsilon = self.config.get("layer_norm_epsilon") or 1e-5
        self.cache = {}

    def _encoder_embeddings(self):
        for name in ("encoder/embeddings_0/weight", "encoder/embeddings/weight"):
            if self.file.has(name):
                return name
        raise KeyError("encoder embeddings")

    def w(self, name):
        if name not in self.cache:
            self.cache[name] = self.file.floats(name)
        return self.cache[name]

    def embedding_scale(self, side):
        name = side + "/scale_embeddings"
        if not self.file.has(name):
            return math.sqrt(self.d_model)
        value = self.file.raw(name).reshape(-1)[0]
        if value.dtype.kind == "f":
            return float(value)  # a stored factor; 1 means no scaling
        return math.sqrt(self.d_model) if int(value) != 0 else 1.0

    def layer_count(self, side):
        count = 0
        while self.file.has("%s/layer_%d/ffn/linear_0/weight" % (side, count)):
            count += 1
        return count

    def norm(self, prefix, x):
        return layer_norm(x, self.w(prefix + "/gamma"), self.w(prefix + "/beta"), self.epsilon)

    def int8_weight(self, name):
        """The stored int8 values (as float64) and their per-row scales."""
        key = ("int8", name)
        if key not in self.cache:
            self.cache[key] = (self.file.raw(name).astype(np.float64),
                               self.file.raw(name + "_scale").astype(np.float64))
        return self.cache[key]

    def linear(self, prefix, x):
        name = prefix + "/weight"
        if self.file.is_quantized(name):
            y = int8_product(x, *self.int8_weight(name))
        else:
            y = x @ self.w(name).T
        if self.file.has(prefix + "/bias"):
            y = y + self.w(prefix + "/bias")
        return y

    def heads(self, side):
        return int(self.file.scalar(side + "/num_heads", 8))

    def attend(self, q, k, v, heads, causal):
        """Multi-head attention of q [Tq, D] over k, v [Tk, D]."""
        tq, tk, depth = q.shape[0], k.shape[0], q.shape[1] // heads
        out = np.zeros_like(q)
        mask = np.triu(np.full((tq, tk), -np.inf), k=1 + tk - tq) if causal else 0.0
        for h in range(heads):
            cols = slice(h * depth, (h + 1) * depth)
            weights = softmax(q[:, cols] @ k[:, cols].T / math.sqrt(depth) + mask)
            out[:, cols] = weights @ v[:, cols]
        return out

    def embed(self, side, ids):
        positions = self.w(side + "/position_encodings/encodings")[:len(ids)]
        return self.embeddings[side][ids] * self.embedding_scale(side) + positions

    def ffn(self, prefix, x):
        h = self.norm(prefix + "/layer_norm", x)
        h = np.maximum(self.linear(prefix + "/linear_0", h), 0.0)
        return x + self.linear(prefix + "/linear_1", h)

    def encode(self, ids):
        x = self.embed("encoder", ids)
        heads = self.heads("encoder")
        for i in range(self.layer_count("encoder")):
            prefix = "encoder/layer_%d" % i
            h = self.norm(prefix + "/self_attention/layer_norm", x)
            q, k, v = np.split(self.linear(prefix + "/self_attention/linear_0", h), 3, axis=1)
            x = x + self.linear(prefix + "/self_attention/linear_1",
                                self.attend(q, k, v, heads, causal=False))
            x = self.ffn(prefix + "/ffn", x)
        return self.norm("encoder/layer_norm", x)

    def decode(self, memory, ids):
        """Log-probabilities [vocab] of the token after the decoder input `ids`."""
        x = self.embed("decoder", ids)
        heads = self.heads("decoder")
        for i in range(self.layer_count("decoder")):
            prefix = "decoder/layer_%d" % i
            h = self.norm(prefix + "/self_attention/layer_norm", x)
            q, k, v = np.split(self.linear(prefix + "/self_attention/linear_0", h), 3, axis=1)
            x = x + self.linear(prefix + "/self_attention/linear_1",
                                self.attend(q, k, v, heads, causal=True))
            h = self.norm(prefix + "/attention/layer_norm", x)
            q = self.linear(prefix + "/attention/linear_0", h)
            k, v = np.split(self.linear(prefix + "/attention/linear_1", memory), 2, axis=1)
            x = x + self.linear(prefix + "/attention/linear_2",
                                self.attend(q, k, v, heads, causal=False))
            x = self.ffn(prefix + "/ffn", x)
        last = self.norm("decoder/layer_norm", x[-1:])
        logits = self.linear("decoder/projection", last)[0]
        return log_softmax(logits)


# ---------------------------------------------------------------------------------------------
# Beam search as CTranslate2 runs it for one sentence with a one-token target prefix.


def cut_source(ids, eos, language_ids):
    if len(ids) <= MAX_INPUT_LENGTH:
        return ids
    tail = []
    rest = list(ids)
    if rest[-1] in language_ids and len(rest) > 1 and rest[-2] == eos:
        tail = rest[-2:]
    elif rest[-1] == eos:
        tail = rest[-1:]
    return rest[:MAX_INPUT_LENGTH - len(tail)] + tail


def top_candidates(scores, count):
    """Indices of the `count` best entries of a flat array, best first (ties: lower index)."""
    order = np.argsort(-scores, kind="stable")
    return order[:count]


def beam_search(model, memory, prefix, beam, patience, length_penalty, max_length):
    """Returns (hypothesis with prefix and possibly </s>, final score)."""
    eos = model.eos
    candidates = 2 * beam
    max_hypotheses = int(round(beam * patience))
    finished = []  # (final score, tokens)
    sequences = [[]]  # outputs since step 0, one list per alive beam
    scores = np.array([0.0])
    for step in range(max_length):
        log_probs = np.stack([model.decode(memory, [model.start] + seq) for seq in sequences])
        if step < 1:  # minimum length 1 counted with the prefix: only the forced step
            log_probs[:, eos] = -np.inf
        total = (log_probs + scores[:, None]).reshape(-1)
        flat = top_candidates(total, candidates)
        vocab = log_probs.shape[1]
        origins, words, word_scores = list(flat // vocab), list(flat % vocab), list(total[flat])
        for k in range(candidates):
            if step < len(prefix):
                words[k], word_scores[k], origins[k] = prefix[step], (0.0 if k == 0 else NEG), 0
            elif step == len(prefix) and k > 0 and words[k] == eos:
                words[k], word_scores[k], origins[k] = 0, NEG, 0
        grown = [sequences[origins[k]] + [int(words[k])] for k in range(candidates)]
        last_step = step + 1 == max_length
        keep = []
        secondary = beam
        for k in range(beam):
            chosen = k
            if (words[k] == eos and step >= len(prefix)) or last_step:
                tokens = grown[k]
                finished.append((word_scores[k] / len(tokens) ** length_penalty, tokens))
                for j in range(secondary, candidates):
                    if words[j] != eos:
                        chosen, secondary = j, j + 1
                        break
            keep.append(chosen)
        if last_step or len(finished) >= max_hypotheses:
            break
        sequences = [grown[j] for j in keep]
        scores = np.array([word_scores[j] for j in keep])
    best = max(finished, key=lambda item: item[0])
    return best[1], best[0]


def step_log_probs(model, memory, prefix, tokens, steps):
    rows = []
    for t in range(min(steps, len(tokens) + 1)):
        rows.append(model.decode(memory, [model.start] + prefix + tokens[:t]))
    return rows


def is_special(token):
    return token in ("<s>", "<pad>", "</s>", "<unk>", "<mask>") or token.startswith("madeupword")


def encode_text(model, spm, text):
    result = subprocess.run(["spm_encode", "--model=" + spm, "--output_format=piece"],
                            input=text, capture_output=True, text=True, check=True)
    return [model.ids.get(piece, model.ids["<unk>"]) for piece in result.stdout.split()]


def detokenize(model, tokens, language_ids):
    pieces = [model.vocabulary[t] for t in tokens
              if t not in language_ids and not is_special(model.vocabulary[t])]
    return "".join(pieces).replace("\u2581", " ").lstrip(" ")


def main(argv):
    parser = argparse.ArgumentParser(description="NumPy reference of NLLB translation")
    parser.add_argument("--model", required=True)
    parser.add_argument("--dump-variables", action="store_true")
    parser.add_argument("--source-ids")
    parser.add_argument("--target-prefix", type=int)
    parser.add_argument("--steps", type=int, default=4)
    parser.add_argument("--beam", type=int, default=2)
    parser.add_argument("--patience", type=float, default=1.0)
    parser.add_argument("--length-penalty", type=float, default=1.0)
    parser.add_argument("--max-length", type=int, default=256)
    parser.add_argument("--text")
    parser.add_argument("--spm")
    parser.add_argument("--source-lang")
    parser.add_argument("--target-lang")
    args = parser.parse_args(argv)

    if args.dump_variables:
        json.dump(ModelFile(os.path.join(args.model, "model.bin")).describe(), sys.stdout)
        print()
        return 0
    model = Model(args.model)
    language_ids = {i for i, token in enumerate(model.vocabulary)
                    if len(token) == 8 and token[3] == "_"}
    if args.text is not None:
        if not (args.spm and args.source_lang and args.target_lang):
            parser.error("--text needs --spm, --source-lang and --target-lang")
        pieces = encode_text(model, args.spm, args.text)
        if not pieces:
            json.dump({"text": "", "tokens": [], "ended": False}, sys.stdout)
            print()
            return 0
        args.source_ids = " ".join(str(i) for i in
                                   [model.ids[args.source_lang]] + pieces + [model.eos])
        args.target_prefix = model.ids[args.target_lang]
    if args.source_ids is None or args.target_prefix is None:
        parser.error("--source-ids and --target-prefix are required")

    for token in [int(i) for i in args.source_ids.split()] + [args.target_prefix]:
        if not 0 <= token < len(model.vocabulary):
            parser.error("token id %d is outside the vocabulary" % token)
    source = cut_source([int(i) for i in args.source_ids.split()], model.eos, language_ids)
    memory = model.encode(source)
    prefix = [args.target_prefix]
    hypothesis, score = beam_search(model, memory, prefix, args.beam, args.patience,
                                    args.length_penalty, args.max_length)
    ended = hypothesis[-1] == model.eos and len(hypothesis) > len(prefix)
    tokens = hypothesis[len(prefix):-1] if ended else hypothesis[len(prefix):]
    if args.text is not None:
        json.dump({"text": detokenize(model, tokens, language_ids), "tokens": tokens,
                   "ended": bool(ended)}, sys.stdout, ensure_ascii=False)
        print()
        return 0
    rows = step_log_probs(model, memory, prefix, tokens, args.steps)
    json.dump({"tokens": [int(t) for t in tokens], "ended": bool(ended), "score": float(score),
               "logits": [[float(v) for v in row] for row in rows]}, sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
