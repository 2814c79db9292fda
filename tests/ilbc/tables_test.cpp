// Checks the committed iLBC table sources against the standard's data file, value by value,
// so the generated arrays cannot drift from the data (scripts/gen-ilbc-tables makes them).
#include "ilbcTables.h"

#include "../support/GeneratedTables.h"

namespace {

const tables::TableRef kTables[] = {
#include "ilbcTablesIndex.inc"
};

TEST(IlbcTables, GeneratedArraysMatchTheDataFile) {
    tables::ExpectTablesMatchData("ilbc.txt", kTables);
}

} // namespace
