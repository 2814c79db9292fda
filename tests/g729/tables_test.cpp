// Checks the committed G.729 table sources against the standard's data file, value by value,
// so the generated arrays cannot drift from the data (scripts/gen-g729-tables makes them).
#include "g729Tables.h"

#include "../support/GeneratedTables.h"

namespace {

const tables::TableRef kTables[] = {
#include "g729TablesIndex.inc"
};

TEST(G729Tables, GeneratedArraysMatchTheDataFile)
{
    tables::ExpectTablesMatchData("g729.txt", kTables);
}

}  // namespace
