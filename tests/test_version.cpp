// The version the loaded library reports, against the header it was built
// with and against the project() line of the top CMakeLists.txt, read here
// independently of the configure step that generates the header.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "quorvane.h"
#include "quorvane_version.h"

namespace {

TEST(Version, LibraryHeaderAndProjectAgree) {
    int v[3] = {-1, -1, -1};
    CvMTestVersion(v);
    EXPECT_EQ(v[0], QUORVANE_VERSION_MAJOR);
    EXPECT_EQ(v[1], QUORVANE_VERSION_MINOR);
    EXPECT_EQ(v[2], QUORVANE_VERSION_PATCH);
    EXPECT_EQ(QUORVANE_VERSION, v[0] * 10000 + v[1] * 100 + v[2]);
    EXPECT_EQ(std::string(QUORVANE_VERSION_STRING),
              std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]));

    std::ifstream in(QUORVANE_TOP_CMAKELISTS);
    ASSERT_TRUE(in) << QUORVANE_TOP_CMAKELISTS;
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // "project(Quorvane VERSION x.y.z", read by hand.
    const std::string key = "project(Quorvane VERSION ";
    const std::size_t at = s.find(key);
    ASSERT_NE(at, std::string::npos);
    std::istringstream version(s.substr(at + key.size()));
    int major = -1, minor = -1, patch = -1;
    char dot1 = 0, dot2 = 0;
    version >> major >> dot1 >> minor >> dot2 >> patch;
    ASSERT_TRUE(version && dot1 == '.' && dot2 == '.');
    EXPECT_EQ(v[0], major);
    EXPECT_EQ(v[1], minor);
    EXPECT_EQ(v[2], patch);
}

}  // namespace
