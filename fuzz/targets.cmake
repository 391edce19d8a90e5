# The libFuzzer targets: fuzz/fuzz_<name>.cpp each, seeds in
# fuzz/corpus/<name>/, inputs that once failed in fuzz/crashers/<name>/.
set(ZEL_FUZZ_TARGETS kanji memctx draw png xbm font ttftext jpeg fttext gif gifwrite webp)
