/*
 * Runs the GPU check against temporary directories laid out like a device root. Each case lists
 * the nodes to create, whether they stay writable and the expected answer; the test body builds
 * them and calls hasGpuDevice once.
 */
#include "platform/shell/GlShareContext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A device root of plain files stands in for /dev: only names and
// permissions matter to the check.
struct DeviceCase {
    // Becomes part of the test's name, where googletest accepts no spaces or dashes.
    const char *name;
    QStringList nodes;
    bool writable;
    bool gpu;
};

class GpuDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(GpuDevice, IsARenderNodeOrNvidiaThatTheUserMayOpen)
{
    const DeviceCase &c = GetParam();
    // Permission bits do not stop root, so the unopenable case cannot be set up.
    if (!c.writable && geteuid() == 0)
        GTEST_SKIP() << "root may open any node";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Made for each case, because opening a file for writing does not create its parent directory.
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("dri")));
    for (const QString &node : c.nodes) {
        QFile file(root.filePath(node));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // Read permission stays, so a node that can be read but not written must count as no GPU.
        if (!c.writable)
            file.setPermissions(QFile::ReadOwner | QFile::ReadGroup);
    }
    EXPECT_EQ(zelm::platform::hasGpuDevice(root.path()), c.gpu);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, GpuDevice,
    ::testing::Values(DeviceCase{"none", {}, true, false},
                      // A display-only driver (a VM's simple frame buffer) has no render node.
                      DeviceCase{"cardOnly", {"dri/card0"}, true, false},
                      DeviceCase{"renderNode", {"dri/card0", "dri/renderD128"}, true, true},
                      DeviceCase{"renderNodeNotOpenable", {"dri/renderD128"}, false, false},
                      DeviceCase{"nvidia", {"nvidia0"}, true, true},
                      DeviceCase{"nvidiaControlOnly", {"nvidiactl"}, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
