// Offends: a folder of core/ in no layer.
