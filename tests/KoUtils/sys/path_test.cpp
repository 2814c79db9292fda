// The path canonicaliser, root splitting, and splitting and joining path parts.
#include "KoFile.h"

#include <gtest/gtest.h>

namespace {

// One row of the table below; the two flags stand in the same order as the parameters of
// KoNormalizePath.
struct NormalizeCase {
    const char* in;
    bool lower;
    bool slashes;
    const char* out;
};

} // namespace

// Some rows look alike but differ by rule. A ".." cannot climb above a root, so "C:/.." stays
// "C:/", but in a relative path it is kept once nothing is left to remove: "a/../../b" gives
// "../b". Dots are stripped only from the end of a segment, so "b.." becomes "b" while "..b"
// stays. "..." is not a parent step; it strips down to nothing and the segment disappears.
TEST(KoPath, NormalizeTable) {
    // A double slash survives only in front of a valid server name. The underscore makes "my_srv"
    // invalid, so "//my_srv/share" shrinks to "/my_srv/share", whereas the hyphen in "my-srv" is
    // accepted. A bare "//" also stays as it is.
    const NormalizeCase cases[] = {
        // "." and ".." segments
        {"C:/a/../b", false, true, "C:/b"},
        {"C:/..", false, true, "C:/"},
        {"/a/../b", false, true, "/b"},
        {"/..", false, true, "/"},
        {"/a/../../..", false, true, "/"},
        {"./a/./b/.", false, true, "a/b"},
        {"a/../../b", false, true, "../b"},
        {"../../a", false, true, "../../a"},
        {"a/..", false, true, ""},
        {"a/../..", false, true, ".."},
        {"..", false, true, ".."},
        {".", false, true, ""},
        {"a/..b/c", false, true, "a/..b/c"},
        {"a/b../c", false, true, "a/b/c"},
        // separators
        {"c:/Temp//x/", false, true, "c:/Temp/x"},
        {"c:\\Temp\\\\x\\", false, true, "c:/Temp/x"},
        {"a\\b", false, false, "a\\b"}, // without the flag a backslash is a name byte
        {"/usr/lib/softdial/", false, true, "/usr/lib/softdial"},
        {"/", false, true, "/"},
        {"//", false, true, "//"},
        // blanks and dots at the end of segments
        {"a /b", false, true, "a/b"},
        {"a. /b", false, true, "a/b"},
        {"a/.../b", false, true, "a/b"},
        {"a /", false, true, "a"},
        {"a b/c", false, true, "a b/c"},
        {"a  b", false, true, "a  b"},
        {"a..b", false, true, "a..b"},
        {"name.", false, true, "name"},
        {"name. . ", false, true, "name"},
        {"  /x/y  ", false, true, "/x/y"},
        {" \t\n", false, true, ""},
        {"", false, true, ""},
        // ':' only in the root
        {"C:/a:b", false, true, "C:/ab"},
        {"a:b", false, true, "a:b"}, // a drive root "a:" and the name "b"
        // server roots
        {"//srv1/share/x", false, true, "//srv1/share/x"},
        {"//my_srv/share", false, true, "/my_srv/share"},
        {"//my-srv/share", false, true, "//my-srv/share"}, // host names may hold hyphens
        {"\\\\srv1\\share", false, true, "//srv1/share"},
        // lower-casing
        {"C:/Dir/File.TXT", true, true, "c:/dir/file.txt"},
        {"//SRV/Share", true, true, "//srv/share"},
    };
    // The input is added to the message because a failed comparison would otherwise show only the
    // two results and not which row they came from.
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(KoNormalizePath(c.in, c.lower, c.slashes).GetString()), c.out)
            << "input \"" << c.in << "\"";
    }
    // Null is accepted and gives the same empty result as an empty string.
    EXPECT_EQ(std::string(KoNormalizePath(nullptr, false, true).GetString()), "");
}

// Output must be a valid input that maps to itself. "a/../../b" is the telling case: the first
// pass gives "../b", and the second must keep that leading ".." and not drop it.
TEST(KoPath, NormalizingTwiceChangesNothing) {
    const char* inputs[] = {"C:/a/../b", "a/../../b", "//srv1/share/x",
                            "./a/./b/.", "a. /b",     "/x/y/"};
    for (const char* in : inputs) {
        CKoString once = KoNormalizePath(in, false, true);
        EXPECT_EQ(std::string(KoNormalizePath(once.GetString(), false, true).GetString()),
                  once.GetString())
            << in;
    }
}

// The root is returned and the path is shortened in place to what follows it. A drive root needs a
// letter and a colon, so "1:/x" and "C" have none. A server root ends before the next slash, so
// "//Srv/x" splits into "//srv" and "/x" when lower-casing. With no valid root the path stays
// whole, as "//my_srv/x" shows.
TEST(KoPath, SplitRoot) {
    const struct {
        const char* in;
        bool lower;
        const char* root;
        const char* rest;
    } cases[] = {
        {"C:/x", false, "C:", "/x"},
        {"C:/x", true, "c:", "/x"},
        {"//Srv/x", true, "//srv", "/x"},
        {"//srv", false, "//srv", ""},
        {"//my_srv/x", false, "", "//my_srv/x"},
        {"/usr", false, "", "/usr"},
        {"1:/x", false, "", "1:/x"},
        {"C", false, "", "C"},
    };
    for (const auto& c : cases) {
        // A new copy for each row, since the call below changes the string it is given.
        CKoString path(c.in);
        CKoString root = KoSplitPathRoot(&path, c.lower);
        EXPECT_EQ(std::string(root.GetString()), c.root) << c.in;
        EXPECT_EQ(std::string(path.GetString()), c.rest) << c.in;
    }
}

// Only the last dot separates the suffix, which is returned without it: "file.tar.gz" gives
// "file.tar" and "gz". A leading dot counts too, so ".hidden" has an empty name and the suffix
// "hidden". The folder loses its closing slash except when it is the root folder "/".
TEST(KoPath, SplitIntoParts) {
    const struct {
        const char* in;
        const char* root;
        const char* folder;
        const char* name;
        const char* suffix;
    } cases[] = {
        {"C:/dir/file.tar.gz", "C:", "/dir", "file.tar", "gz"},
        {"name", "", "", "name", ""},
        {"/file.txt", "", "/", "file", "txt"},
        {"/usr/lib/softdial/softdial", "", "/usr/lib/softdial", "softdial", ""},
        {"dir/.hidden", "", "dir", "", "hidden"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Filled with "x" beforehand so that an output the function fails to set shows up as a
        // mismatch where an empty string is expected.
        CKoString root("x"), folder("x"), name("x"), suffix("x");
        KoSplitPath(c.in, &root, &folder, &name, &suffix);
        EXPECT_EQ(std::string(root.GetString()), c.root) << c.in;
        EXPECT_EQ(std::string(folder.GetString()), c.folder) << c.in;
        EXPECT_EQ(std::string(name.GetString()), c.name) << c.in;
        EXPECT_EQ(std::string(suffix.GetString()), c.suffix) << c.in;
    }
    KoSplitPath("a/b.c", nullptr, nullptr, nullptr, nullptr); // outs may be null
}

// Joining supplies the separators that are missing and doubles none: "c" gains a colon, "txt"
// gains a dot, and ".ext" keeps its own. No slash is put between root and folder, so "c" with
// "dir" gives the drive-relative "c:dir/n.txt". Empty parts add no separator, which is why a lone
// name comes back as "n".
TEST(KoPath, MakeAndDirectory) {
    EXPECT_EQ(std::string(KoMakePath("c", "dir", "n", "txt").GetString()), "c:dir/n.txt");
    EXPECT_EQ(std::string(KoMakePath("C:", "/dir", "n", ".ext").GetString()), "C:/dir/n.ext");
    EXPECT_EQ(std::string(KoMakePath("", "/usr/share/softdial", "Calderix", "ini").GetString()),
              "/usr/share/softdial/Calderix.ini");
    EXPECT_EQ(std::string(KoMakePath("", "", "n", "").GetString()), "n");
    EXPECT_EQ(std::string(KoGetPathDirectory("/usr/lib/softdial/softdial").GetString()),
              "/usr/lib/softdial");
    // A file directly in the root has the directory "/", while a bare name has none and gives an
    // empty string. Callers can tell the two apart.
    EXPECT_EQ(std::string(KoGetPathDirectory("/softdial").GetString()), "/");
    EXPECT_EQ(std::string(KoGetPathDirectory("C:/dir/f.txt").GetString()), "C:/dir");
    EXPECT_EQ(std::string(KoGetPathDirectory("file").GetString()), "");
}
