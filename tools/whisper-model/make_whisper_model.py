#!/usr/bin/python3
"""Writes a small random-weight whisper model in the ggml format that whisper.cpp 1.9.1 loads.

usage: make_whisper_model.py OUTPUT [--seed N] [--ftype 0|1] [--size tiny|base] [--loop]

The model is tiny (state 64, two encoder and two decoder layers, the multilingual vocabulary of
51866 tokens) and its words mean nothing. With --size base it has the dimensions of whisper's
base model (state 512, 8 heads, six encoder and six decoder layers), for benchmarks. Most weights are small random values; the last decoder
layer's feed-forward block is set so that decoding follows one fixed path in every 30-second
window:

    <|sot|> <|lang|> <|transcribe|>  ->  <|0.00|>  " lumen"  <|3.00|>  <|3.00|>  <|endoftext|>

so a run reliably yields one segment per three seconds of audio, with timestamps, and language
detection answers English. With --loop the word is followed by itself instead, so decoding loops
(" lumen lumen lumen ...") as a recogniser does over music or silence. Token embeddings double as the output projection, so each token gets
"input" dimensions (what the feed-forward block reads) apart from "output" dimensions (what the
logits read); the block maps each token's input direction to the output direction of its
successor. Written to OUTPUT.part and renamed, so a half-written file never stands as whole.
"""

import argparse
import os
import struct
import sys

import numpy as np

GGML_FILE_MAGIC = 0x67676D6C

N_VOCAB = 51866          # multilingual, 100 languages
N_AUDIO_CTX = 1500       # 30 s of mel frames after the stride-2 convolution
N_TEXT_CTX = 448
N_STATE = 64
N_HEAD = 2
N_AUDIO_LAYER = 2
N_TEXT_LAYER = 2
N_MELS = 80
N_FFT = 201

# Special token ids of a 51866-token vocabulary (whisper.cpp shifts them by the language count).
TOKEN_EOT = 50257
TOKEN_SOT = 50258
TOKEN_LANG_EN = TOKEN_SOT + 1
TOKEN_TRANSLATE = 50359
TOKEN_TRANSCRIBE = 50360
TOKEN_BEG = 50365
N_TEXT_TOKENS = 50257     # ids 0..50256 are text; the loader names the specials itself

WORD = " lumen"
TS_START = TOKEN_BEG          # <|0.00|>
TS_END = TOKEN_BEG + 150      # <|3.00|>

# Output dimensions (read by the logits) and input dimensions (read by the feed-forward block).
OUT_TS, OUT_TS_START, OUT_TS_END, OUT_WORD, OUT_EOT, OUT_EN = range(6)
IN_SOT, IN_TASK, IN_TS_START, IN_WORD, IN_TS_END = range(16, 21)

OUT_SCALE = 4.0      # output part of a designed token
IN_SCALE = 4.0       # input part of a designed token
STEP_SCALE = 3.0     # strength of the feed-forward transition
NOISE = 0.02         # everything else


def text_vocabulary():
    """50257 distinct byte strings: printable ASCII first (so that " " exists), then syllable words."""
    tokens = [bytes([c]) for c in range(0x20, 0x7F)]
    seen = set(tokens)
    word = WORD.encode()
    tokens.append(word)
    seen.add(word)
    consonants = "bcdfghjklmnprstvwz"
    vowels = "aeiou"
    syllables = [c + v for c in consonants for v in vowels]
    n = 0
    while len(tokens) < N_TEXT_TOKENS:
        parts = []
        k = n
        while True:
            parts.append(syllables[k % len(syllables)])
            k //= len(syllables)
            if k == 0:
                break
        for candidate in ((" " + "".join(parts)).encode(), "".join(parts).encode()):
            if candidate not in seen and len(tokens) < N_TEXT_TOKENS:
                tokens.append(candidate)
                seen.add(candidate)
        n += 1
    return tokens


def mel_filters():
    """Triangular filters over the 201 FFT bins, evenly spaced on the mel scale up to 8 kHz."""
    def hz_to_mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    def mel_to_hz(m):
        return 700.0 * (10.0 ** (m / 2595.0) - 1.0)

    bins_hz = np.linspace(0.0, 8000.0, N_FFT)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(8000.0), N_MELS + 2))
    filters = np.zeros((N_MELS, N_FFT), dtype=np.float32)
    for m in range(N_MELS):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        up = (bins_hz - lo) / max(mid - lo, 1e-6)
        down = (hi - bins_hz) / max(hi - mid, 1e-6)
        filters[m] = np.maximum(0.0, np.minimum(up, down))
    return filters


class Writer:
    def __init__(self, out, ftype):
        self.out = out
        self.ftype = ftype
        self.count = 0

    def tensor(self, name, array, matrix=False):
        """matrix: stored as F16 in an F16 model (weights of products and convolutions)."""
        data = np.ascontiguousarray(array)
        ttype = 1 if (matrix and self.ftype == 1) else 0
        data = data.astype(np.float16 if ttype == 1 else np.float32)
        encoded = name.encode()
        ne = list(reversed(data.shape))  # innermost first
        self.out.write(struct.pack("<iii", len(ne), len(encoded), ttype))
        self.out.write(struct.pack("<" + "i" * len(ne), *ne))
        self.out.write(encoded)
        self.out.write(data.tobytes())
        self.count += 1


def noise(rng, *shape):
    # Wider states sum more products: the spread shrinks with them so activations stay alike.
    return rng.normal(0.0, NOISE * np.sqrt(64.0 / N_STATE), size=shape).astype(np.float32)


def write_attention(w, rng, prefix):
    s = N_STATE
    w.tensor(prefix + "query.weight", noise(rng, s, s), True)
    w.tensor(prefix + "query.bias", np.zeros(s, np.float32))
    w.tensor(prefix + "key.weight", noise(rng, s, s), True)
    w.tensor(prefix + "value.weight", noise(rng, s, s), True)
    w.tensor(prefix + "value.bias", np.zeros(s, np.float32))
    w.tensor(prefix + "out.weight", noise(rng, s, s), True)
    w.tensor(prefix + "out.bias", np.zeros(s, np.float32))


def write_layer_norm(w, prefix, gain=None):
    w.tensor(prefix + ".weight", np.ones(N_STATE, np.float32) if gain is None else gain)
    w.tensor(prefix + ".bias", np.zeros(N_STATE, np.float32))


def write_block(w, rng, prefix, cross, mlp=None, mlp_gain=None):
    s = N_STATE
    write_layer_norm(w, prefix + "attn_ln")
    write_attention(w, rng, prefix + "attn.")
    if cross:
        write_layer_norm(w, prefix + "cross_attn_ln")
        write_attention(w, rng, prefix + "cross_attn.")
    write_layer_norm(w, prefix + "mlp_ln", mlp_gain)
    up, up_bias, down = mlp if mlp is not None else (noise(rng, 4 * s, s), np.zeros(4 * s, np.float32),
                                                     noise(rng, s, 4 * s))
    w.tensor(prefix + "mlp.0.weight", up, True)
    w.tensor(prefix + "mlp.0.bias", up_bias)
    w.tensor(prefix + "mlp.2.weight", down, True)
    w.tensor(prefix + "mlp.2.bias", np.zeros(s, np.float32))


def unit(*dims):
    v = np.zeros(N_STATE, np.float32)
    for d in dims:
        v[d] = 1.0
    return v


def token_embedding(rng, vocab_index):
    emb = noise(rng, N_VOCAB, N_STATE)
    word = vocab_index[WORD.encode()]
    designed = {
        TOKEN_SOT: (None, IN_SOT),
        TOKEN_TRANSCRIBE: (None, IN_TASK),
        TOKEN_TRANSLATE: (None, IN_TASK),
        TS_START: ((OUT_TS, OUT_TS_START), IN_TS_START),
        word: ((OUT_WORD,), IN_WORD),
        TS_END: ((OUT_TS, OUT_TS_END), IN_TS_END),
        TOKEN_EOT: ((OUT_EOT,), None),
        TOKEN_LANG_EN: ((OUT_EN,), None),
    }
    for token, (outs, inp) in designed.items():
        emb[token] = 0.0
        if outs:
            emb[token] += OUT_SCALE * unit(*outs)
        if inp is not None:
            emb[token] += IN_SCALE * unit(inp)
    return emb


def transition_mlp(loop=False):
    """Hidden unit k fires on input direction k and writes the successor's output direction."""
    s = N_STATE
    steps = [
        (IN_SOT, (OUT_EN,)),
        (IN_TASK, (OUT_TS, OUT_TS_START)),
        (IN_TS_START, (OUT_WORD,)),
        (IN_WORD, (OUT_WORD,) if loop else (OUT_TS, OUT_TS_END)),
        # Both the closing timestamp again and the end: the first wins while a timestamp may
        # follow, the end once two timestamps stand in a row (whisper.cpp masks a third).
        (IN_TS_END, (OUT_TS, OUT_TS_END, OUT_EOT)),
    ]
    up = np.zeros((4 * s, s), np.float32)
    up_bias = np.zeros(4 * s, np.float32)
    down = np.zeros((s, 4 * s), np.float32)
    for k, (source, targets) in enumerate(steps):
        up[k, source] = 1.0
        up_bias[k] = -1.0
        down[:, k] = STEP_SCALE * unit(*targets)
    return up, up_bias, down


def write_model(out, seed, ftype, loop=False):
    rng = np.random.default_rng(seed)
    s = N_STATE
    out.write(struct.pack("<I", GGML_FILE_MAGIC))
    out.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, s, N_HEAD, N_AUDIO_LAYER, N_TEXT_CTX, s, N_HEAD,
                          N_TEXT_LAYER, N_MELS, ftype))
    out.write(struct.pack("<ii", N_MELS, N_FFT))
    out.write(mel_filters().tobytes())
    vocab = text_vocabulary()
    out.write(struct.pack("<i", len(vocab)))
    for token in vocab:
        out.write(struct.pack("<I", len(token)))
        out.write(token)
    vocab_index = {token: i for i, token in enumerate(vocab)}

    w = Writer(out, ftype)
    w.tensor("encoder.positional_embedding", noise(rng, N_AUDIO_CTX, s))
    w.tensor("encoder.conv1.weight", noise(rng, s, N_MELS, 3), True)
    w.tensor("encoder.conv1.bias", np.zeros((s, 1), np.float32))
    w.tensor("encoder.conv2.weight", noise(rng, s, s, 3), True)
    w.tensor("encoder.conv2.bias", np.zeros((s, 1), np.float32))
    write_layer_norm(w, "encoder.ln_post")
    for layer in range(N_AUDIO_LAYER):
        write_block(w, rng, "encoder.blocks.%d." % layer, cross=False)

    w.tensor("decoder.positional_embedding", noise(rng, N_TEXT_CTX, s))
    w.tensor("decoder.token_embedding.weight", token_embedding(rng, vocab_index), True)
    in_dims = unit(IN_SOT, IN_TASK, IN_TS_START, IN_WORD, IN_TS_END)
    out_dims = unit(OUT_TS, OUT_TS_START, OUT_TS_END, OUT_WORD, OUT_EOT, OUT_EN)
    # The final norm shows the logits only the output dimensions.
    write_layer_norm(w, "decoder.ln", out_dims)
    for layer in range(N_TEXT_LAYER):
        last = layer == N_TEXT_LAYER - 1
        write_block(w, rng, "decoder.blocks.%d." % layer, cross=True,
                    mlp=transition_mlp(loop) if last else None, mlp_gain=in_dims if last else None)
    expected = 11 + 15 * N_AUDIO_LAYER + 24 * N_TEXT_LAYER
    if w.count != expected:
        raise SystemExit("wrote %d tensors, expected %d" % (w.count, expected))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1234)
    parser.add_argument("--ftype", type=int, choices=(0, 1), default=1)
    parser.add_argument("--size", choices=("tiny", "base"), default="tiny")
    parser.add_argument("--loop", action="store_true")
    args = parser.parse_args()
    if args.size == "base":
        global N_STATE, N_HEAD, N_AUDIO_LAYER, N_TEXT_LAYER
        N_STATE, N_HEAD, N_AUDIO_LAYER, N_TEXT_LAYER = 512, 8, 6, 6
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    partial = "%s.part%d" % (args.output, os.getpid())
    try:
        with open(partial, "wb") as out:
            write_model(out, args.seed, args.ftype, args.loop)
        os.replace(partial, args.output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return 0


if __name__ == "__main__":
    sys.exit(main())
