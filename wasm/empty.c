/* The modules are the library alone: this is their empty main unit. */
