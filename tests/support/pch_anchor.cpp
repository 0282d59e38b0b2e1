// The program that owns the test programs' precompiled header: it has their
// flags, so they can reuse what it precompiled. It runs no test.
