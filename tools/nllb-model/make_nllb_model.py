#!/usr/bin/python3
"""Writes a random-weight NLLB-200 model folder in CTranslate2's format, for tests and benchmarks.

The folder looks like what a user gets by converting facebook/nllb-200-distilled-600M with
CTranslate2's converter: model.bin (binary version 6, "TransformerSpec" revision 7, the same variable
names, dtypes, flags, scalars and aliases), config.json and shared_vocabulary.json. Only the sizes
(width, heads, feed-forward, layers, vocabulary) and the weights differ. With --spm-out it also writes
a SentencePiece BPE model trained by Debian's spm_train on corpus.txt beside this script; the
vocabulary's pieces are that model's pieces, so the folder and the tokenizer fit together.

Vocabulary layout (ids): <s> <pad> </s> <unk>, the SentencePiece pieces after its own
<unk>/<s>/</s>, filler pieces up to the requested size, the 202 NLLB-200 language codes, <mask>,
madeupword0 and madeupword1. With the real sizes that is 4 + 255997 + 202 + 1 + 2 = 256206.

Weights are drawn from a seeded generator per variable name, so the output depends only on the
arguments. model.bin is written one variable (and one block of rows) at a time, so the real-size
model needs only a few hundred megabytes of memory.

Usage: make_nllb_model.py --out DIR --dtype int8|float16|float32 [--layers N] [--d-model D]
       [--heads H] [--ffn F] [--seed S] [--spm-out FILE.model] [--vocab-size N]
       [--spm-pieces N] [--positions P] [--eos-scale F] [--piece-scale F] [--keep-in-float32-flags]
"""

import argparse
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

BINARY_VERSION = 6
SPEC_NAME = "TransformerSpec"
SPEC_REVISION = 7
DTYPE_CODES = {"float32": 0, "int8": 1, "int16": 2, "int32": 3, "float16": 4}
ROWS_PER_BLOCK = 4096

SPECIALS = ["<s>", "<pad>", "</s>", "<unk>"]
# SentencePiece reserves ids 0..2 for <unk>, <s>, </s>; the model's ids are the piece ids + 1.
SPM_RESERVED = 3
MADE_UP_WORDS = ["madeupword0", "madeupword1"]
# Ids that are not SentencePiece pieces: the four specials plus codes, <mask> and padding.
NON_PIECE_IDS = len(SPECIALS) + 202 + 1 + len(MADE_UP_WORDS)

LANGUAGE_CODES = (
    "ace_Arab ace_Latn acm_Arab acq_Arab aeb_Arab afr_Latn ajp_Arab aka_Latn amh_Ethi apc_Arab "
    "arb_Arab ars_Arab ary_Arab arz_Arab asm_Beng ast_Latn awa_Deva ayr_Latn azb_Arab azj_Latn "
    "bak_Cyrl bam_Latn ban_Latn bel_Cyrl bem_Latn ben_Beng bho_Deva bjn_Arab bjn_Latn bod_Tibt "
    "bos_Latn bug_Latn bul_Cyrl cat_Latn ceb_Latn ces_Latn cjk_Latn ckb_Arab crh_Latn cym_Latn "
    "dan_Latn deu_Latn dik_Latn dyu_Latn dzo_Tibt ell_Grek eng_Latn epo_Latn est_Latn eus_Latn "
    "ewe_Latn fao_Latn pes_Arab fij_Latn fin_Latn fon_Latn fra_Latn fur_Latn fuv_Latn gla_Latn "
    "gle_Latn glg_Latn grn_Latn guj_Gujr hat_Latn hau_Latn heb_Hebr hin_Deva hne_Deva hrv_Latn "
    "hun_Latn hye_Armn ibo_Latn ilo_Latn ind_Latn isl_Latn ita_Latn jav_Latn jpn_Jpan kab_Latn "
    "kac_Latn kam_Latn kan_Knda kas_Arab kas_Deva kat_Geor knc_Arab knc_Latn kaz_Cyrl kbp_Latn "
    "kea_Latn khm_Khmr kik_Latn kin_Latn kir_Cyrl kmb_Latn kon_Latn kor_Hang kmr_Latn lao_Laoo "
    "lvs_Latn lij_Latn lim_Latn lin_Latn lit_Latn lmo_Latn ltg_Latn ltz_Latn lua_Latn lug_Latn "
    "luo_Latn lus_Latn mag_Deva mai_Deva mal_Mlym mar_Deva min_Latn mkd_Cyrl plt_Latn mlt_Latn "
    "mni_Beng khk_Cyrl mos_Latn mri_Latn zsm_Latn mya_Mymr nld_Latn nno_Latn nob_Latn npi_Deva "
    "nso_Latn nus_Latn nya_Latn oci_Latn gaz_Latn ory_Orya pag_Latn pan_Guru pap_Latn pol_Latn "
    "por_Latn prs_Arab pbt_Arab quy_Latn ron_Latn run_Latn rus_Cyrl sag_Latn san_Deva sat_Beng "
    "scn_Latn shn_Mymr sin_Sinh slk_Latn slv_Latn smo_Latn sna_Latn snd_Arab som_Latn sot_Latn "
    "spa_Latn als_Latn srd_Latn srp_Cyrl ssw_Latn sun_Latn swe_Latn swh_Latn szl_Latn tam_Taml "
    "tat_Cyrl tel_Telu tgk_Cyrl tgl_Latn tha_Thai tir_Ethi taq_Latn taq_Tfng tpi_Latn tsn_Latn "
    "tso_Latn tuk_Latn tum_Latn tur_Latn twi_Latn tzm_Tfng uig_Arab ukr_Cyrl umb_Latn urd_Arab "
    "uzn_Latn vec_Latn vie_Latn war_Latn wol_Latn xho_Latn ydd_Hebr yor_Latn yue_Hant zho_Hans "
    "zho_Hant zul_Latn"
).split()
assert len(LANGUAGE_CODES) == 202

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus.txt")


# ---------------------------------------------------------------------------------------------
# Variables: what the converter produces for an M2M100/NLLB checkpoint.


class Var:
    """One variable of model.bin: its shape, how its values are made, and its stored dtype."""

    def __init__(self, name, shape, kind, scalar_dtype=None, value=None):
        self.name = name
        self.shape = tuple(shape)
        self.kind = kind  # "weight" (quantizable), "float" (norms, biases), "posenc", "scalar"
        self.scalar_dtype = scalar_dtype
        self.value = value


def linear(prefix, rows, cols):
    return [Var(prefix + "/weight", (rows, cols), "weight"), Var(prefix + "/bias", (rows,), "float")]


def layer_norm(prefix, width):
    return [Var(prefix + "/gamma", (width,), "gamma"), Var(prefix + "/beta", (width,), "float")]


def attention(prefix, d_model, fused_rows):
    out = layer_norm(prefix + "/layer_norm", d_model)
    for index, rows in enumerate(fused_rows):
        out += linear("%s/linear_%d" % (prefix, index), rows, d_model)
    return out


def feed_forward(prefix, d_model, ffn):
    return (layer_norm(prefix + "/layer_norm", d_model)
            + linear(prefix + "/linear_0", ffn, d_model)
            + linear(prefix + "/linear_1", d_model, ffn))


def scalar(name, dtype, value):
    return Var(name, (), "scalar", dtype, value)


def model_variables(args, vocab_size):
    """All variables before aliasing, as the converter's spec declares them."""
    d, f, heads = args.d_model, args.ffn, args.heads
    scale = math.sqrt(d)
    out = []
    for side in ("encoder", "decoder"):
        emb = "encoder/embeddings_0/weight" if side == "encoder" else "decoder/embeddings/weight"
        out.append(Var(emb, (vocab_size, d), "weight"))
        out.append(Var(side + "/position_encodings/encodings", (args.positions, d), "posenc"))
        out += layer_norm(side + "/layer_norm", d)
        out.append(scalar(side + "/scale_embeddings", "float32", scale))
        out.append(scalar(side + "/num_heads", "int16", heads))
        out.append(scalar(side + "/pre_norm", "int8", 1))
        out.append(scalar(side + "/activation", "int8", 0))
        for i in range(args.layers):
            layer = "%s/layer_%d" % (side, i)
            out += attention(layer + "/self_attention", d, [3 * d, d])
            if side == "decoder":
                out += attention(layer + "/attention", d, [d, 2 * d, d])
            out += feed_forward(layer + "/ffn", d, f)
    out.append(scalar("encoder/embeddings_merge", "int8", 0))
    out.append(scalar("encoder/multi_query_attention", "int8", 0))
    out.append(Var("decoder/projection/weight", (vocab_size, d), "weight"))
    if args.keep_in_float32_flags:
        # Newer converters declare a keep_in_float32 flag on every linear layer.
        linears = sorted({v.name.rsplit("/", 1)[0] for v in out
                          if v.kind == "weight" and "/linear_" in v.name}
                         | {"decoder/projection"})
        out += [scalar(prefix + "/keep_in_float32", "int8", 0) for prefix in linears]
    out.append(scalar("decoder/alignment_layer", "int16", -1))
    out.append(scalar("decoder/alignment_heads", "int16", 1))
    for flag in ("alibi", "alibi_use_positive_positions", "scale_alibi",
                 "start_from_zero_embedding"):
        out.append(scalar("decoder/" + flag, "int8", 0))
    return out


# NLLB ties the encoder and decoder embeddings and the output projection, and both position
# tables are the same sinusoids: the converter stores the alphabetically first copy and aliases
# the others to it.
ALIASES = {
    "decoder/projection/weight": "decoder/embeddings/weight",
    "encoder/embeddings_0/weight": "decoder/embeddings/weight",
    "encoder/position_encodings/encodings": "decoder/position_encodings/encodings",
}


# ---------------------------------------------------------------------------------------------
# Values.


def sinusoid_table(positions, d_model):
    """M2M100's sinusoidal table without its first two rows (the converter drops them)."""
    half = d_model // 2
    step = math.log(10000.0) / (half - 1)
    freqs = np.exp(np.arange(half, dtype=np.float32) * -step).astype(np.float32)
    pos = np.arange(2, positions + 2, dtype=np.float32)[:, None] * freqs[None, :]
    table = np.concatenate([np.sin(pos), np.cos(pos)], axis=1)
    if d_model % 2:
        table = np.concatenate([table, np.zeros((positions, 1), np.float32)], axis=1)
    return table.astype(np.float32)


def generator_for(seed, name):
    return np.random.default_rng([seed, zlib.crc32(name.encode("utf-8"))])


EOS_ID = SPECIALS.index("</s>")


def float_blocks(var, seed, row_scales=()):
    """Yields the float32 values of a non-scalar variable in blocks of rows; row_scales holds
    (first row, end row, factor) for the embedding rows to lengthen."""
    if var.kind == "posenc":
        yield sinusoid_table(var.shape[0], var.shape[1])
        return
    rng = generator_for(seed, var.name)
    if var.kind == "weight":
        # Embedding rows times sqrt(d_model) and linear outputs both come out near unit size.
        std = 1.0 / math.sqrt(var.shape[1])
        for start in range(0, var.shape[0], ROWS_PER_BLOCK):
            rows = min(ROWS_PER_BLOCK, var.shape[0] - start)
            block = rng.standard_normal((rows, var.shape[1]), dtype=np.float32) * np.float32(std)
            if var.name.endswith("embeddings/weight"):
                # Longer rows make the tied output projection pick those tokens more often:
                # </s> so that random models also finish sentences, the tokenizer's own pieces
                # so that a large vocabulary of fillers does not leave the output without text.
                for first, end, factor in row_scales:
                    lo, hi = max(first, start), min(end, start + rows)
                    if lo < hi:
                        block[lo - start:hi - start] *= np.float32(factor)
            yield block
    elif var.kind == "gamma":
        yield np.float32(1.0) + rng.standard_normal(var.shape, dtype=np.float32) * np.float32(0.1)
    else:
        yield rng.standard_normal(var.shape, dtype=np.float32) * np.float32(0.05)


def quantize_rows(block):
    """int8 rows and their scales: scale = 127 / max|row| (127 for a zero row), round half even."""
    amax = np.amax(np.absolute(block), axis=1)
    amax[amax == 0] = 127.0
    scale = (np.float32(127.0) / amax).astype(np.float32)
    values = np.rint(block * np.expand_dims(scale, 1)).astype(np.int8)
    return values, scale


def stored_dtype(var, model_dtype):
    if var.kind == "scalar":
        return var.scalar_dtype
    if var.kind == "weight":
        return model_dtype
    # Norms, biases and position encodings keep float32 in an int8 model (the checkpoint's type).
    return "float16" if model_dtype == "float16" else "float32"


# ---------------------------------------------------------------------------------------------
# model.bin writer.


class BinWriter:
    def __init__(self, stream):
        self.stream = stream

    def u8(self, value):
        self.stream.write(struct.pack("<B", value))

    def u16(self, value):
        self.stream.write(struct.pack("<H", value))

    def u32(self, value):
        self.stream.write(struct.pack("<I", value))

    def string(self, text):
        data = text.encode("utf-8")
        self.u16(len(data) + 1)
        self.stream.write(data + b"\0")

    def header(self, name, shape, dtype):
        self.string(name)
        self.u8(len(shape))
        for dim in shape:
            self.u32(dim)
        self.u8(DTYPE_CODES[dtype])
        count = int(np.prod(shape, dtype=np.int64)) if shape else 1
        self.u32(count * np.dtype(dtype).itemsize)

    def raw(self, array):
        self.stream.write(np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<")).tobytes())


def write_variable(out, var, model_dtype, seed, row_scales):
    """Writes one variable; returns a following weight_scale variable's values, if any."""
    dtype = stored_dtype(var, model_dtype)
    out.header(var.name, var.shape, dtype)
    if var.kind == "scalar":
        out.raw(np.array(var.value, dtype=dtype))
        return None
    scales = []
    for block in float_blocks(var, seed, row_scales):
        if var.kind == "weight" and dtype == "int8":
            values, scale = quantize_rows(block)
            out.raw(values)
            scales.append(scale)
        else:
            out.raw(block.astype(dtype))
    return np.concatenate(scales) if scales else None


def write_model_bin(path, variables, model_dtype, seed, row_scales=()):
    stored = sorted((v for v in variables if v.name not in ALIASES), key=lambda v: v.name)
    quantized = model_dtype == "int8"
    count = len(stored) + sum(1 for v in stored if quantized and v.kind == "weight")
    with open(path, "wb") as stream:
        out = BinWriter(stream)
        out.u32(BINARY_VERSION)
        out.string(SPEC_NAME)
        out.u32(SPEC_REVISION)
        out.u32(count)
        # "x/weight" and "x/weight_scale" are neighbours in sorted order: nothing sorts between.
        for var in stored:
            scale = write_variable(out, var, model_dtype, seed, row_scales)
            if scale is not None:
                out.header(var.name + "_scale", scale.shape, "float32")
                out.raw(scale)
        out.u32(len(ALIASES))
        for alias in sorted(ALIASES):
            out.string(alias)
            out.string(ALIASES[alias])


# ---------------------------------------------------------------------------------------------
# config.json, vocabulary, tokenizer.


def write_config(path):
    config = {
        "add_source_bos": False,
        "add_source_eos": False,
        "bos_token": "<s>",
        "decoder_start_token": "</s>",
        "eos_token": "</s>",
        "layer_norm_epsilon": None,
        "multi_query_attention": False,
        "unk_token": "<unk>",
    }
    with open(path, "w", encoding="utf-8") as stream:
        json.dump(config, stream, indent=2, sort_keys=True)
        stream.write("\n")


def write_vocabulary(path, tokens):
    # The converter's json.dump: ASCII with \u escapes, indent 2, no final newline.
    with open(path, "w", encoding="utf-8") as stream:
        json.dump(tokens, stream, indent=2)


def train_spm(pieces, model_path):
    """Trains a BPE SentencePiece model with `pieces` pieces (its three reserved ones included)."""
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "spm")
        command = [
            "spm_train", "--input=" + CORPUS, "--model_prefix=" + prefix,
            "--vocab_size=%d" % pieces, "--model_type=bpe", "--character_coverage=1.0",
            "--num_threads=1", "--minloglevel=2",
        ]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise SystemExit("spm_train failed:\n" + result.stderr[-2000:])
        vocab_lines = open(prefix + ".vocab", encoding="utf-8").read().splitlines()
        names = [line.split("\t")[0] for line in vocab_lines]
        if model_path:
            tmp = model_path + ".part"
            shutil.copyfile(prefix + ".model", tmp)
            os.replace(tmp, model_path)
        return names


def vocabulary(spm_names, vocab_size):
    tokens = SPECIALS + spm_names[SPM_RESERVED:]
    fillers = vocab_size - NON_PIECE_IDS - len(tokens) + len(SPECIALS)
    # Pieces the tokenizer never produces, so the real vocabulary size is reachable with a
    # tokenizer trained on a small text.
    tokens += ["\u2581filler%d" % i for i in range(fillers)]
    tokens += LANGUAGE_CODES + ["<mask>"] + MADE_UP_WORDS
    assert len(tokens) == vocab_size
    return tokens


# ---------------------------------------------------------------------------------------------


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="model folder to write")
    parser.add_argument("--dtype", required=True, choices=["int8", "float16", "float32"])
    parser.add_argument("--layers", type=int, default=2, help="encoder layers = decoder layers")
    parser.add_argument("--d-model", type=int, default=32)
    parser.add_argument("--heads", type=int, default=4)
    parser.add_argument("--ffn", type=int, default=64)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--spm-out", help="also keep the trained SentencePiece model here")
    parser.add_argument("--spm-pieces", type=int, default=1000,
                        help="SentencePiece vocabulary size to train (its 3 reserved pieces included)")
    parser.add_argument("--vocab-size", type=int,
                        help="model vocabulary (default: pieces + 206, as in NLLB-200)")
    parser.add_argument("--positions", type=int, default=1024, help="rows of the position tables")
    parser.add_argument("--keep-in-float32-flags", action="store_true",
                        help="add the int8 keep_in_float32 scalar of newer converters to each linear")
    parser.add_argument("--eos-scale", type=float, default=1.0,
                        help="factor on the </s> embedding row (larger: sentences end sooner)")
    parser.add_argument("--piece-scale", type=float, default=1.0,
                        help="factor on the embedding rows of the tokenizer's pieces (larger: more text)")
    args = parser.parse_args(argv)
    if args.vocab_size is None:
        args.vocab_size = args.spm_pieces - SPM_RESERVED + NON_PIECE_IDS
    problems = []
    if args.d_model < 4 or args.d_model % 2:
        problems.append("--d-model must be even and at least 4")
    if args.heads < 1 or args.d_model % args.heads:
        problems.append("--heads must divide --d-model")
    if args.layers < 1 or args.ffn < 1 or args.positions < 1:
        problems.append("--layers, --ffn and --positions must be positive")
    if args.spm_pieces < 8:
        problems.append("--spm-pieces must be at least 8")
    if args.vocab_size < args.spm_pieces - SPM_RESERVED + NON_PIECE_IDS:
        problems.append("--vocab-size must be at least --spm-pieces + %d"
                        % (NON_PIECE_IDS - SPM_RESERVED))
    if problems:
        parser.error("; ".join(problems))
    return args


def main(argv):
    args = parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    spm_names = train_spm(args.spm_pieces, args.spm_out)
    tokens = vocabulary(spm_names, args.vocab_size)
    variables = model_variables(args, len(tokens))
    # Write under temporary names and rename at the end: a folder is never left half-written
    # under the real names.
    parts = {}
    for name in ("model.bin", "config.json", "shared_vocabulary.json"):
        parts[name] = os.path.join(args.out, name + ".part")
    row_scales = []
    if args.piece_scale != 1.0:
        row_scales.append((len(SPECIALS), len(SPECIALS) + len(spm_names) - SPM_RESERVED, args.piece_scale))
    if args.eos_scale != 1.0:
        row_scales.append((EOS_ID, EOS_ID + 1, args.eos_scale))
    write_model_bin(parts["model.bin"], variables, args.dtype, args.seed, row_scales)
    write_config(parts["config.json"])
    write_vocabulary(parts["shared_vocabulary.json"], tokens)
    for name, part in parts.items():
        os.replace(part, os.path.join(args.out, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
