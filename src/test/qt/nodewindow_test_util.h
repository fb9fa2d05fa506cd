// Shared ground of the node window's tests: the window reads the selected
// chain and the data directory (which the node's path helper creates), so
// each test gets regtest and a data directory of its own, removed after.
#ifndef QRV_TEST_QT_NODEWINDOW_TEST_UTIL_H_
#define QRV_TEST_QT_NODEWINDOW_TEST_UTIL_H_

#include <chainparams.h>
#include <chainparamsbase.h>
#include <fs.h>
#include <random.h>
#include <tinyformat.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace qt_test {

class NodeWindowTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        m_datadir = fs::temp_directory_path() /
                    strprintf("qrv_nodewindow_%d_%s", getpid(), GetRandHash().ToString().substr(0, 16));
        fs::create_directories(m_datadir);
        gArgs.ForceSetArg("-datadir", m_datadir.string());
        ClearDatadirCache();
    }
    //! -datadir keeps naming the removed directory: a later lookup finds no
    //! directory and creates none.
    void TearDown() override
    {
        ClearDatadirCache();
        fs::remove_all(m_datadir);
    }

    fs::path m_datadir;
};

} // namespace qt_test

#endif // QRV_TEST_QT_NODEWINDOW_TEST_UTIL_H_
