// The valve controller's commands through the object API against the
// emulated valve controller: each setting goes out as its request and comes
// back through its getter; table entries, names and the revision text are
// encoded as the device takes them; tables and steps that would alias
// another entry are refused unsent; failures follow the exception setting;
// the device tester's words.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/instruments/InstrumentMachine.h"
#include "api/instruments/QuarnelValveControllerDeviceNet.h"
#include "core/Status.h"
#include "emulator/instruments/ValveControllerModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::instruments::ValveControllerModel;
using emulator::instruments::WordBytes;
using Dev = CQuarnelValveControllerDeviceNet;

constexpr uint8_t kRequest = 0x4A;

// Joins the words into the data of one request, four bytes each: Bytes({77, 1}) is the eight bytes
// of a table entry. Negative values need a cast to uint32_t at the call, because the braces refuse
// the narrowing.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> b;
    for (uint32_t w : words) {
        const auto x = WordBytes(w);
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

class ValveControllerNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The serial number is kept because the tests look the device up by it in more than one
        // family's list.
        const auto id = Identity(products::kValveController, "QVC");
        serial = id.serialNumber;
        model = &machine.Add<ValveControllerModel>(id);
        // The device must be added to the machine before its list entry can be found. If
        // connecting fails, the test body does not run.
        ASSERT_EQ(device.Connect(InstrumentMachine::EntryOf(DeviceEnumNet::QUARNEL_VALVE_CONTROL_DEVICE, serial)), 0u);
    }
    std::vector<LoggedRequest> Since(const RequestWatch& w) { return w.Requests(); }

    // Declared before the wrapper, so it outlives it when the fixture is torn down; model points
    // into it and is not owned.
    InstrumentMachine machine;
    ValveControllerModel* model = nullptr;
    std::string serial;
    Dev device;
};

TEST_F(ValveControllerNet, IsListedInItsFamilyAndAnyDeviceFamily)
{
    EXPECT_EQ(device.GetDeviceEnum(), DeviceEnumNet::QUARNEL_VALVE_CONTROL_DEVICE);
    // The same device must also be found, by its serial number, in the list that takes any device.
    EXPECT_EQ(InstrumentMachine::EntryOf(DeviceEnumNet::VEK_DEVICE_USB, serial).SerialNumber(), serial);
    EXPECT_EQ(device.pQuarnelValveController(), device.GetUnManagedPointer());
    device.Dispose();
    // Disposing gives up the native object, so a pointer fetched earlier must not be used after
    // it.
    EXPECT_EQ(device.pQuarnelValveController(), nullptr);
}

// A setting written, then read back: the OUT request and the value.
struct RoundTrip {
    const char* name;
    std::function<void(Dev&)> set;
    LoggedRequest out;
    // The result is text so that numbers, enums, flags and the pair of currents fit one table.
    std::function<std::string(Dev&)> get;
    uint16_t wValue, wIndex;  // of the read
    std::string value;
};

TEST_F(ValveControllerNet, SettingsGoOutAsTheirRequestsAndComeBack)
{
    // Most settings are one 32-bit word whose index is the valve or port; settings of the whole
    // device use index 0. Flags and enums travel as words too, and Output is 0, not 1. DisplayMode
    // sends two words, the mode and a signed number, but its getter returns the mode alone. The
    // maps are read back in decimal: 0x5A is 90 and 0x81 is 129.
    const std::vector<RoundTrip> rows = {
        {"ValveActive", [](Dev& d) { d.SetValveActive(2, 5); }, Out(kRequest, 0x2001, 2, Bytes({5})),
         [](Dev& d) { return std::to_string(d.GetValveActive(2)); }, 0x2001, 2, "5"},
        {"ValveMode", [](Dev& d) { d.SetValveMode(3, QvcValveModeEnumNet::Table); }, Out(kRequest, 0x2002, 3, Bytes({3})),
         [](Dev& d) { return std::to_string(int(d.GetValveMode(3))); }, 0x2002, 3, "3"},
        {"ValveManualState", [](Dev& d) { d.SetValveManualState(4, 1); }, Out(kRequest, 0x2004, 4, Bytes({1})),
         [](Dev& d) { return std::to_string(d.GetValveManualState(4)); }, 0x2004, 4, "1"},
        {"ValveManualGroup", [](Dev& d) { d.SetValveManualGroup(5, 2); }, Out(kRequest, 0x2006, 5, Bytes({2})),
         [](Dev& d) { return std::to_string(d.GetValveManualGroup(5)); }, 0x2006, 5, "2"},
        {"AnalogThresholdLow", [](Dev& d) { d.SetAnalogThresholdLow(6, -111); },
         Out(kRequest, 0x2008, 6, Bytes({uint32_t(-111)})),
         [](Dev& d) { return std::to_string(d.GetAnalogThresholdLow(6)); }, 0x2008, 6, "-111"},
        {"AnalogThresholdHigh", [](Dev& d) { d.SetAnalogThresholdHigh(6, 2222); }, Out(kRequest, 0x2009, 6, Bytes({2222})),
         [](Dev& d) { return std::to_string(d.GetAnalogThresholdHigh(6)); }, 0x2009, 6, "2222"},
        {"DigitalPortDirection", [](Dev& d) { d.SetDigitalPortDirection(2, PortDirectionEnumNet::Output); },
         Out(kRequest, 0x2010, 2, Bytes({0})),
         [](Dev& d) { return std::to_string(int(d.GetDigitalPortDirection(2))); }, 0x2010, 2, "0"},
        {"ValveDigitalInInvert", [](Dev& d) { d.SetValveDigitalInInvert(1, true); }, Out(kRequest, 0x2011, 1, Bytes({1})),
         [](Dev& d) { return std::to_string(d.IsValveDigitalInInverted(1)); }, 0x2011, 1, "1"},
        {"ValveDigitalInPort", [](Dev& d) { d.SetValveDigitalInPort(1, 3); }, Out(kRequest, 0x2012, 1, Bytes({3})),
         [](Dev& d) { return std::to_string(d.GetValveDigitalInPort(1)); }, 0x2012, 1, "3"},
        {"DigitalOutPortInvert", [](Dev& d) { d.SetDigitalOutPortInvert(3, true); }, Out(kRequest, 0x2013, 3, Bytes({1})),
         [](Dev& d) { return std::to_string(d.IsDigitalOutPortInverted(3)); }, 0x2013, 3, "1"},
        {"DigitalOutPortValve", [](Dev& d) { d.SetDigitalOutPortValve(4, 7); }, Out(kRequest, 0x2014, 4, Bytes({7})),
         [](Dev& d) { return std::to_string(d.GetDigitalOutPortValve(4)); }, 0x2014, 4, "7"},
        {"ValvesActiveMap", [](Dev& d) { d.SetValvesActiveMap(0x5A); }, Out(kRequest, 0x2003, 0, Bytes({0x5A})),
         [](Dev& d) { return std::to_string(d.GetValvesActiveMap()); }, 0x2003, 0, "90"},
        {"ValvesManualStateMap", [](Dev& d) { d.SetValvesManualStateMap(0x81); }, Out(kRequest, 0x2005, 0, Bytes({0x81})),
         [](Dev& d) { return std::to_string(d.GetValvesManualStateMap()); }, 0x2005, 0, "129"},
        {"ActiveRunningTable", [](Dev& d) { d.SetActiveRunningTableNumber(2); }, Out(kRequest, 0x2038, 0, Bytes({2})),
         [](Dev& d) { return std::to_string(d.GetActiveRunningTableNumber()); }, 0x2038, 0, "2"},
        {"CurrentEditTable", [](Dev& d) { d.SetCurrentEditTableNumber(5); }, Out(kRequest, 0x2039, 0, Bytes({5})),
         [](Dev& d) { return std::to_string(d.GetCurrentEditTableNumber()); }, 0x2039, 0, "5"},
        {"ValveLed", [](Dev& d) { d.SetValveLedOn(true); }, Out(kRequest, 0x2061, 0, Bytes({1})),
         [](Dev& d) { return std::to_string(d.GetValveLedOn()); }, 0x2061, 0, "1"},
        {"DisplayMode", [](Dev& d) { d.SetDisplayMode(QvcDisplayModeEnumNet::PC, -9); },
         Out(kRequest, 0x2081, 0, Bytes({1, uint32_t(-9)})),
         [](Dev& d) { return std::to_string(int(d.GetDisplayMode())); }, 0x2081, 0, "1"},
        {"ValveCurrent", [](Dev& d) { d.SetValveCurrent(-3, 400); },
         Out(kRequest, 0x20FE, 0, {0xFD, 0xFF, 0x90, 0x01}),
         [](Dev& d) {
             // The currents are the exception to the word format: two signed 16-bit values in four
             // bytes, low byte first. -3 goes out as FD FF and 400, which is 0x0190, as 90 01.
             int16_t a = 0, b = 0;
             d.GetValveCurrent(a, b);
             return std::to_string(a) + "/" + std::to_string(b);
         },
         0x20FE, 0, "-3/400"},
    };
    for (const RoundTrip& row : rows) {
        SCOPED_TRACE(row.name);
        RequestWatch watch(model->GetFirmware(), kRequest);
        row.set(device);
        // Fatal, because reading back a setting that went out wrongly would prove nothing.
        ASSERT_EQ(watch.Requests(), std::vector<LoggedRequest>{row.out});
        // Separates the read from the write, so the next check sees the getter's request alone.
        watch.Restart();
        EXPECT_EQ(row.get(device), row.value);
        const auto reads = watch.Requests();
        ASSERT_EQ(reads.size(), 1u);
        // Only the direction and the address are compared here; the data has already been checked
        // through the getter's value.
        EXPECT_EQ(reads[0].direction, Direction::In);
        EXPECT_EQ(reads[0].value, row.wValue);
        EXPECT_EQ(reads[0].index, row.wIndex);
        EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
    }
}

TEST_F(ValveControllerNet, StateAndSizesAreTheDevicesWords)
{
    // Each value seeded here makes one row below differ from its neighbours. Valve 2 is opened by
    // hand while valve 1 stays shut, and valve 3 has its digital input inverted. Valve 4 gets a
    // low threshold of 10, well under the analog input of 3105. The current number of valves is
    // set to 6, so it cannot be mistaken for the total of 8.
    model->SetWord(0x2004, 2, 1);
    model->SetWord(0x2011, 3, 1);
    model->SetWord(0x2008, 4, 10);
    model->SetAnalogInput(3105, false);
    model->SetWord(0x2058, 0, 6);
    struct Row {
        const char* name;
        std::function<int64_t(Dev&)> call;
        uint16_t wValue, wIndex;
        // Wide enough to hold the flags and the signed and unsigned words alike without changing a
        // value.
        int64_t value;
    };
    const std::vector<Row> rows = {
        {"IsValveOpen manual", [](Dev& d) { return int64_t(d.IsValveOpen(2)); }, 0x2020, 2, 1},
        {"IsValveOpen shut", [](Dev& d) { return int64_t(d.IsValveOpen(1)); }, 0x2020, 1, 0},
        {"IsValveOpenInDigitalMode", [](Dev& d) { return int64_t(d.IsValveOpenInDigitalMode(3)); }, 0x2021, 3, 1},
        {"IsValveOpenInAnalogMode", [](Dev& d) { return int64_t(d.IsValveOpenInAnalogMode(4)); }, 0x2022, 4, 1},
        {"GetAnalogVoltage", [](Dev& d) { return int64_t(d.GetAnalogVoltage()); }, 0x2023, 0, 3105},
        {"GetTotalNumberOfValves", [](Dev& d) { return int64_t(d.GetTotalNumberOfValves()); }, 0x2050, 0, 8},
        {"GetTotalNumberOfDigitalPorts", [](Dev& d) { return int64_t(d.GetTotalNumberOfDigitalPorts()); }, 0x2051, 0, 4},
        {"GetTotalTableSize", [](Dev& d) { return int64_t(d.GetTotalTableSize()); }, 0x2052, 0, 256},
        {"GetTotalNumberOfTables", [](Dev& d) { return int64_t(d.GetTotalNumberOfTables()); }, 0x2053, 0, 16},
        {"GetCurrentNumberOfValves", [](Dev& d) { return int64_t(d.GetCurrentNumberOfValves()); }, 0x2058, 0, 6},
        {"GetValveBoardRevision", [](Dev& d) { return int64_t(d.GetValveBoardRevision()); }, 0x2060, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestWatch watch(model->GetFirmware(), kRequest);
        EXPECT_EQ(row.call(device), row.value);
        ASSERT_EQ(watch.Requests().size(), 1u);
        EXPECT_EQ(watch.Requests()[0].value, row.wValue);
        EXPECT_EQ(watch.Requests()[0].index, row.wIndex);
        // Even the yes-or-no questions are answered with a whole word of four bytes.
        EXPECT_EQ(watch.Requests()[0].length, 4u);
    }
    // From here on the calls are commands: they go out without a read, and the first three carry
    // no data at all.
    RequestWatch watch(model->GetFirmware(), kRequest);
    device.SetDefault();
    device.LoadValveTable();
    device.StoreValveTable();
    device.SetTableStep(7, -2);
    device.SetTableStepAll(3);
    // The step for one valve carries the valve as index and a signed step as data, -2 as
    // 0xFFFFFFFE. The step for all valves has its own register and index 0.
    EXPECT_EQ(watch.Requests(), (std::vector<LoggedRequest>{Out(kRequest, 0x2018, 0, {}), Out(kRequest, 0x2032, 0, {}),
                                                            Out(kRequest, 0x2033, 0, {}),
                                                            Out(kRequest, 0x2041, 7, Bytes({uint32_t(-2)})),
                                                            Out(kRequest, 0x2042, 0, Bytes({3}))}));
    // The count had been seeded with 6 above, so 8 shows that the model really carried out the
    // reset.
    EXPECT_EQ(model->Word(0x2058, 0), 8u) << "the default settings are back";
    EXPECT_EQ(model->TableLoads(), 1u);
    EXPECT_EQ(model->TableStores(), 1u);
}

TEST_F(ValveControllerNet, TableEntriesAreAddressedByTableAndStepWithoutAliasing)
{
    // The entry is set in the model directly, so the read is tested without relying on the setter.
    model->SetTableEntry(1, 0xFF, 77, 1);
    RequestWatch watch(model->GetFirmware(), kRequest);
    uint32_t value = 0;
    bool flag = false;
    // An entry is two words, the value and then the flag; the second word, 1, comes back as true.
    device.GetValveTableEntry(1, 0xFF, value, flag);
    EXPECT_EQ(value, 77u);
    EXPECT_TRUE(flag);
    device.SetValveTableEntry(15, 3, 0xA5, false);
    device.ClearValveTable(3);
    // The table sits in the top four bits of the index and the step in the low bits: table 1, step
    // 0xFF is 0x10FF, and table 15, step 3 is 0xF003. Clearing names a table with step 0, so table
    // 3 is 0x3000.
    EXPECT_EQ(watch.Requests(), (std::vector<LoggedRequest>{In(kRequest, 0x2030, 0x10FF, 8, Bytes({77, 1})),
                                                            Out(kRequest, 0x2030, 0xF003, Bytes({0xA5, 0})),
                                                            Out(kRequest, 0x2031, 0x3000, {})}));
    EXPECT_EQ(model->TableEntry(15, 3), (std::pair<uint32_t, uint32_t>{0xA5, 0}));

    // A table above 15 or a step above 255 would address another entry.
    struct Row {
        const char* name;
        std::function<void(Dev&)> call;
    };
    // Steps run from 0 to 255 and tables from 0 to 15. Table 16 shifted into place would be
    // 0x10000, which 16 bits cut to 0, so a set or clear would hit table 0.
    const std::vector<Row> refused = {
        {"get step 0x1FF", [](Dev& d) { uint32_t v; bool f; d.GetValveTableEntry(1, 0x1FF, v, f); }},
        {"get step 256", [](Dev& d) { uint32_t v; bool f; d.GetValveTableEntry(0, 256, v, f); }},
        {"set table 16", [](Dev& d) { d.SetValveTableEntry(16, 0, 1, true); }},
        {"clear table 16", [](Dev& d) { d.ClearValveTable(16); }},
    };
    watch.Restart();
    // Each call is made twice, once throwing and once not, and must be refused with the same
    // status both times.
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StatusOf([&] { row.call(device); }), vek::Status_ParameterOutOfRange);
        device.EnableExceptions(false);
        row.call(device);
        EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
        // Set back for the next row, whose first call is expected to throw.
        device.EnableExceptions(true);
    }
    EXPECT_TRUE(watch.Requests().empty());
    // Table 0, step 0 is where the write to table 16 would have landed; it must still be empty.
    EXPECT_EQ(model->TableEntry(0, 0), (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST_F(ValveControllerNet, TableNamesAreWrittenWithoutAZeroAndReadUpTo32Characters)
{
    RequestWatch watch(model->GetFirmware(), kRequest);
    // SetTableName and GetTableName take no table number: they act on the table chosen here. That
    // is why reading by index 2 gives the same name.
    device.SetCurrentEditTableNumber(2);
    device.SetTableName("Flush");
    EXPECT_EQ(device.GetTableName(), "Flush");
    EXPECT_EQ(device.GetTableNamebyIndex(2), "Flush");
    device.SetTableName("");
    device.ClearTableName();
    const auto requests = watch.Requests();
    // The choice of table, the name, its two reads, the empty name and the clearing. Fatal,
    // because the entries are indexed below.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1], Out(kRequest, 0x2034, 0, {'F', 'l', 'u', 's', 'h'}));
    // 33 bytes are asked for, 32 characters and one more.
    EXPECT_EQ(requests[2].length, 33u);
    // Reading by index puts the table number in the request's index.
    EXPECT_EQ(requests[3].index, 2u);
    EXPECT_EQ(requests[4], Out(kRequest, 0x2034, 0, {})) << "an empty name sends no data";
    // Clearing a name and setting an empty one are the same request to the device.
    EXPECT_EQ(requests[5], Out(kRequest, 0x2034, 0, {}));

    // 33 bytes without a zero: the first 32 form the name.
    std::vector<uint8_t> full(33);
    // No byte is zero, so only the limit of 32 can end the name.
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = uint8_t('a' + i % 26);
    model->SetTableNameBytes(7, full);
    EXPECT_EQ(device.GetTableNamebyIndex(7), std::string(full.begin(), full.begin() + 32));
    // A name that ends early ends at its zero.
    model->SetTableNameBytes(8, {'A', 'B', 0, 'C'});
    EXPECT_EQ(device.GetTableNamebyIndex(8), "AB");
}

TEST_F(ValveControllerNet, RevisionTextsByRevision)
{
    // The top bit decides first: 0x80000011 means no valves, whatever the low bits say. Otherwise
    // the whole word must match a known revision: 0x100 is unknown although its low byte is 0, and
    // 15 and 17 are unknown on either side of 16.
    const std::vector<std::pair<uint32_t, std::string>> rows = {
        {0x80000000u, "No Valves connected"}, {0x80000011u, "No Valves connected"}, {0, "PTFE Valves"},
        {5, "Mini Valves"}, {2, "Pinch Valves"}, {3, "Unkown Type"}, {15, "Unkown Type"}, {16, "Device Tester"},
        {17, "Unkown Type"}, {0x100, "Unkown Type"},
    };
    for (const auto& [revision, text] : rows) {
        SCOPED_TRACE(revision);
        model->SetWord(0x2060, 0, revision);
        RequestWatch watch(model->GetFirmware(), kRequest);
        EXPECT_EQ(device.GetValveBoardRevisionString(), text);
        // The text is chosen by the wrapper from the revision word; the device is asked for that
        // one word and for no text.
        ASSERT_EQ(watch.Requests().size(), 1u);
        EXPECT_EQ(watch.Requests()[0].value, 0x2060);
    }
}

TEST_F(ValveControllerNet, FailuresFollowTheExceptionSetting)
{
    // No valve 9 on an 8-valve controller: the device stalls.
    const uint32_t stalled = StatusOf([&] { device.GetValveActive(9); });
    // Any error will do here; the exact code is kept to compare with the same call made without
    // exceptions.
    EXPECT_NE(stalled, 0u);
    EXPECT_EQ(device.GetStatusOfLastCommand(), stalled);
    device.EnableExceptions(false);
    // Without exceptions a failed getter returns 0, which can also be a real value, so the status
    // has to be read to tell them apart.
    EXPECT_EQ(device.GetValveActive(9), 0);
    EXPECT_EQ(device.GetStatusOfLastCommand(), stalled);
    EXPECT_EQ(device.GetValveActive(1), 1);
    // The status belongs to the last call only: one that succeeds clears the stall before it.
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);

    // A word that comes short changes nothing.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x2001), {Answer::Value(5).Short(2).Times(1)});
    // Two of the four bytes arrive. They already hold the 5, yet the result is 0: a partial word
    // is not used.
    EXPECT_EQ(device.GetValveActive(1), 0);
    EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x20FE), {Answer::Bytes({1, 2, 3}).Times(1)});
    // Start values that the answer does not contain, so any write to them would show. The three
    // bytes hold a complete first current, and still neither variable changes.
    int16_t a = 11, b = 22;
    device.GetValveCurrent(a, b);
    EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);

    // Needed by the checks below, which look for the thrown status.
    device.EnableExceptions(true);
    device.Disconnect();
    EXPECT_EQ(StatusOf([&] { device.IsValveOpen(1); }), vek::Status_InvalidDeviceHandle);
    device.Dispose();
    // A disposed wrapper answers as a disconnected one does, with the same status and without
    // touching a native object.
    EXPECT_EQ(StatusOf([&] { device.IsValveOpen(1); }), vek::Status_InvalidDeviceHandle);
    // Subscribing to the event needs the native device too and is refused in the same way.
    EXPECT_EQ(StatusOf([&] { device.IsValveOpenEvent += [](uint16_t, bool) {}; }), vek::Status_InvalidDeviceHandle);
}

TEST_F(ValveControllerNet, TesterFunctionDrivesTheTestersWords)
{
    // The two words the function will read back, put into the model beforehand.
    model->SetWord(0x20F2, 0, 0x55);
    model->SetWord(0x20F4, 0, 0xAA01);
    // The function works through a device that is already connected and has no connection of its
    // own, so the device must outlive it.
    CQuarnelValveControllerDeviceTesterFunctionNet tester(device);
    RequestWatch watch(model->GetFirmware(), kRequest);
    tester.SetADC(7);
    EXPECT_EQ(tester.GetSync(), 0x55u);
    // Writes the register GetSync has just read: 0x20F2 is the sync word going in and the trigger
    // going out. 0x20F4 is likewise read by GetIO and written by SetIO.
    tester.SetTrigger(1);
    tester.SetTriggerSyncDirection(2);
    EXPECT_EQ(tester.GetIO(), 0xAA01u);
    tester.SetIO(0x0F);
    // All bits set: -1 must reach the device as 0xFFFFFFFF.
    tester.SetIODirection(-1);
    EXPECT_EQ(watch.Requests(),
              (std::vector<LoggedRequest>{Out(kRequest, 0x20F1, 0, Bytes({7})), In(kRequest, 0x20F2, 0, 4, Bytes({0x55})),
                                          Out(kRequest, 0x20F2, 0, Bytes({1})), Out(kRequest, 0x20F3, 0, Bytes({2})),
                                          In(kRequest, 0x20F4, 0, 4, Bytes({0xAA01})),
                                          Out(kRequest, 0x20F4, 0, Bytes({0x0F})),
                                          Out(kRequest, 0x20F5, 0, Bytes({0xFFFFFFFF}))}));
    EXPECT_EQ(model->TesterOutput(0x20F5), 0xFFFFFFFFu);

    // Failures are the device's: recorded there, thrown by its setting.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x20F4), {Answer::Stall().Times(1)});
    // The stall is scripted for one read, so later calls get their normal answers again.
    EXPECT_NE(StatusOf([&] { tester.GetIO(); }), 0u);
    EXPECT_NE(device.GetStatusOfLastCommand(), 0u);

    // An adopted function of the device's own is not deleted by its wrapper.
    auto* own = new CQuarnelValveControllerDeviceTesterFunction(device.GetUnManagedPointer());
    {
        // The wrapper lives only in this inner block, so it is gone before the native function is
        // used again below.
        CQuarnelValveControllerDeviceTesterFunctionNet adopted(device, CVekUsbFunctionPointerContainer{own, true});
        EXPECT_EQ(adopted.GetSync(), 0x55u);
    }
    // Works only if the wrapper's end left the native function alive. It is still the test's to
    // delete, and it must go before the device it points to.
    EXPECT_EQ(own->GetSync(), 0x55u);
    delete own;
}

}  // namespace
}  // namespace vek::testing
