// The optimized program ryxobase.
extern const int ryxo_variant_debug = 0;
