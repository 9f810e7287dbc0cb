// The debug program ryxobased: request trace, debug names of loaded modules.
extern const int ryxo_variant_debug = 1;
