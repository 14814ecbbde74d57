// The table generator refuses duplicate addresses and names with both places.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct GenResult {
    int status;
    std::string output;
};

GenResult run_generator(const std::string& source, const char* ext = ".cpp") {
    char dir[] = "/tmp/qsg_gen_XXXXXX";
    if (!mkdtemp(dir)) return {-1, ""};
    std::string src = std::string(dir) + "/src" + ext;
    std::ofstream(src) << source;
    std::string cmd = std::string(QSG_PYTHON) + " " + QSG_GEN_TABLE + " " + dir + "/out.cpp " + src +
                      " 2>&1";
    GenResult r{0, ""};
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.output += buf;
    r.status = pclose(p);
    std::system((std::string("rm -rf ") + dir).c_str());
    return r;
}

TEST(TableGenerator, RefusesDuplicatesNamingBothPlaces) {
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"MIREL_FN(a, 0x1000) {}\nMIREL_FN(b, 0x1000) {}\n",
         "src.cpp:2: error: guest address 0x00001000 given to 'b' is already the key of 'a' at "},
        {"MIREL_FN(a, 0x1000) {}\nMIREL_FN(a, 0x2000) {}\n",
         "src.cpp:2: error: 'a' declared at 0x00002000 is already declared at 0x00001000 at "},
        {"MIREL_FN(a, 0x1000) {}\nMIREL_KEY(a, 0x1000);\n", "is already the key of 'a' at"},
        {"MIREL_KEY(nobody, 0x1000);\n", "MIREL_KEY for 'nobody', which no MIREL_FN declares"},
    };
    for (const Case& c : cases) {
        GenResult r = run_generator(c.source);
        EXPECT_NE(r.status, 0) << c.source;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

TEST(TableGenerator, AcceptsKeysAndFamilies) {
    EXPECT_EQ(run_generator("MIREL_FN(a, 0x1000) {}\nMIREL_KEY(a, 0x1004);\nMIREL_NOP(n, 0x0FFF)\n")
                  .status,
              0);
    GenResult fam = run_generator("#include \"x.h\"\nGETTER(g1, 0x10, 1)\nGETTER(g1, 0x20, 2)\n",
                                  ".mirel");
    EXPECT_NE(fam.status, 0);
    EXPECT_NE(fam.output.find("src.mirel:3: error: 'g1' declared"), std::string::npos) << fam.output;
}

}  // namespace
