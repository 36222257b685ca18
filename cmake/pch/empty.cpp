// The precompiled headers need a source of their own to be built from.
