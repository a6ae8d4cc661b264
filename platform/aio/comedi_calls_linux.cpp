// SPDX-License-Identifier: GPL-3.0-or-later
// The comedilib calls of ComediCalls, one line each.
#include "platform/aio/comedi_calls.h"

#include <comedilib.h>
#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace ocu::platform {

namespace {

// Carries out the ComediCalls methods by passing them to comedilib, or to the file system for the
// two node queries. The class has no fields, so everything about a board lives behind the handle
// that open returns, and the caller must give that handle back to close. Handles travel as void*
// and become comedi_t* again here, which holds only for pointers that came from open. Failures are
// passed on as comedilib reports them, apart from null texts, which become empty strings, and a
// null range, which becomes false.
comedi_t* dev(ComediCalls::Device device)
{
    return static_cast<comedi_t*>(device);
}

class LinuxComediCalls final : public ComediCalls
{
public:
    std::vector<std::string> deviceNodes() override
    {
        // Board nodes are /dev/comediN; /dev/comediN_subdM nodes belong to the same board.
        std::vector<std::pair<long, std::string>> found;
        // With the error_code overload, a /dev that cannot be opened gives an end iterator, so the
        // result is an empty list instead of an exception.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
            const std::string name = entry.path().filename().string();
            // The length test is needed because all_of is true for an empty range, so a bare
            // "comedi" would pass. "comedi0_subd1" fails at the underscore.
            if (name.size() <= 6 || name.compare(0, 6, "comedi") != 0 ||
                !std::all_of(name.begin() + 6, name.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
                continue;
            }
            // The number comes first in the pair so the sort is numeric: comedi2 precedes
            // comedi10, which plain text order would reverse.
            found.emplace_back(std::strtol(name.c_str() + 6, nullptr, 10), entry.path().string());
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> paths;
        for (auto& f : found) {
            paths.push_back(std::move(f.second));
        }
        return paths;
    }

    std::string nodeGroup(const std::string& path) override
    {
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) != 0) {
            return {};
        }
        group entry{};
        group* result = nullptr;
        char buffer[4096];
        // A group id without an entry returns 0 with a null result, so both tests are needed.
        if (::getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &result) != 0 ||
            result == nullptr) {
            return {};
        }
        // gr_name points into the local buffer; the conversion to std::string copies it before the
        // buffer goes away.
        return result->gr_name;
    }

    Device open(const std::string& path) override { return comedi_open(path.c_str()); }
    int close(Device device) override { return comedi_close(dev(device)); }
    std::string boardName(Device device) override
    {
        const char* name = comedi_get_board_name(dev(device));
        return name != nullptr ? name : "";
    }
    std::string driverName(Device device) override
    {
        const char* name = comedi_get_driver_name(dev(device));
        return name != nullptr ? name : "";
    }
    int findAnalogOutput(Device device) override
    {
        // The search starts at subdevice 0, so the first analog output wins; -1 means there is
        // none.
        return comedi_find_subdevice_by_type(dev(device), COMEDI_SUBD_AO, 0);
    }
    int channelCount(Device device, unsigned subdevice) override
    {
        return comedi_get_n_channels(dev(device), subdevice);
    }
    std::uint32_t maxData(Device device, unsigned subdevice) override
    {
        return comedi_get_maxdata(dev(device), subdevice, 0);
    }
    int rangeCount(Device device, unsigned subdevice) override
    {
        return comedi_get_n_ranges(dev(device), subdevice, 0);
    }
    bool range(Device device, unsigned subdevice, unsigned index, ComediRange& out) override
    {
        const comedi_range* r = comedi_get_range(dev(device), subdevice, 0, index);
        if (r == nullptr) {
            return false;
        }
        out = ComediRange{r->min, r->max, r->unit == UNIT_volt};
        return true;
    }
    int writeList(Device device, unsigned subdevice, unsigned range, unsigned count,
                  const std::uint32_t* data) override
    {
        // On the stack: this runs once per frame on the capture thread.
        comedi_insn insns[4] = {};
        lsampl_t samples[4] = {};
        // Both arrays hold four entries, so a larger count is cut: 6 would write channels 0 to 3.
        count = std::min(count, 4u);
        for (unsigned c = 0; c < count; ++c) {
            samples[c] = data[c];
            insns[c].insn = INSN_WRITE;
            insns[c].n = 1;
            // The instruction keeps a pointer, so samples must stay alive until comedi_do_insnlist
            // returns.
            insns[c].data = &samples[c];
            insns[c].subdev = subdevice;
            insns[c].chanspec = CR_PACK(c, range, AREF_GROUND);
        }
        comedi_insnlist list{count, insns};
        return comedi_do_insnlist(dev(device), &list);
    }
    int writeOne(Device device, unsigned subdevice, unsigned channel, unsigned range,
                 std::uint32_t data) override
    {
        return comedi_data_write(dev(device), subdevice, channel, range, AREF_GROUND, data);
    }
    int lastError() override { return comedi_errno(); }
    std::string errorText(int error) override
    {
        const char* text = comedi_strerror(error);
        return text != nullptr ? text : "";
    }
};

} // namespace

std::unique_ptr<ComediCalls> makeComediCalls()
{
    return std::make_unique<LinuxComediCalls>();
}

} // namespace ocu::platform
