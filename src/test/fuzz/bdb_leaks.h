// The leak checker's suppressions for fuzz targets that keep wallets in an
// in-memory Berkeley DB environment. Berkeley DB addresses the pages of such
// an environment by offsets into its regions, which the leak checker cannot
// follow: the pages of records the database still holds would be reported as
// leaked after every input and at exit.
//
// Include from exactly one source file of a fuzz target (it defines the hook
// the sanitizer runtime looks up).
#ifndef QRV_TEST_FUZZ_BDB_LEAKS_H_
#define QRV_TEST_FUZZ_BDB_LEAKS_H_

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb_cxx\n";
}

#endif // QRV_TEST_FUZZ_BDB_LEAKS_H_
