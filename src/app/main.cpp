// The corvane service: reads the options and the configuration file, opens the devices, builds
// and wires the receiver driver, the NTRIP client, the RTCM 3 parsers, the SSR-to-OSR converter and
// the RTCM 3 encoder, runs the watchdog until it is told to stop, then shuts everything down.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/cfg_reader.h"
#include "app/command_line.h"
#include "app/config_checks.h"
#include "app/converter_config.h"
#include "app/device_names.h"
#include "app/log_folder_watch.h"
#include "app/output_link.h"
#include "app/process_helpers.h"
#include "app/service_watchdog.h"
#include "app/solve_step.h"
#include "correction/nano_rtcm3.h"
#include "correction/ntrip_client.h"
#include "correction/rtcm3_builder.h"
#include "gnss/geodesy.h"
#include "gnss/text_utils.h"
#include "io/console_file.h"
#include "io/tcp_stream.h"
#include "platform/clock.h"

namespace {

const char* const kUsage =
    "\n"
    "usage: %s [-h] [options]\n"
    "options:\n"
    "    -h  show this message\n"
    "    -f  specify the CFG file name\n"
    "    -m  specify the mountpoint (default: TRIVE-DUNRA-RT)\n"
    "    -d  specify the GPS serial port or TCP icom port (default: ttyUSB4)\n"
    "                TCP port number: 3001 - 3007 for Novatel and 4001 for U-Blox\n"
    "    -n  use Novatel receiver instead of UBlox\n"
    "    -o  specify OSR RTCM output device/port(default: GPS input port)\n"
    "    -M  specify VRX TRIVE-SSR input port(default: localhost:7777)\n"
    "    -t  specify the time in minutes (default: 0(infinite))\n"
    "    -i  specify interpolation mode for Iono/Trop \n"
    "              0*   : automatic grid selection, \n"
    "              1 ~ 9: single grid(1 ~ 9 grid id), \n"
    "              a ~ w: single grid(10 ~ 32 grid id),\n"
    "                    a:10, b:11, c:12, d:13, e:14, f:15, g:16, h:17, i:18, j:19 \n"
    "                    k:20, l:21, m:22, n:23, o:24, p:25, q:26, r: 27, s:28, t:29\n"
    "                    u:30, v:31, w:32 \n"
    "              z    : grid list\n"
    "    -g  specify the grid list whe '-i z' \n"
    "               e.g) -i z -g \"[18,19,23,24]\" \n"
    "    -P  specify the RS Position(default: empty) \n"
    "               e.g) -P \"[-3027298.428, 4103289.187, 3818547.016]\" \n"
    "               e.g) -P [] for empty RS pos\n"
    "    -R  specify the rcv antenna name(default: none) \n"
    "               e.g) -R \"NOV850   NONE\" \n"
    "               e.g) -R \"TRM59800.00     SCIS\" \n"
    "    -T  specify the Timing Reference \n"
    "               g*: GPS-based, s: SSR-based, h: SSR-based @ GPS\n"
    "    -a  specify the ATX file name(default: ./cfgs/igs14.atx)\n"
    "    -p  specify the folder path for logging(default: ./data) \n"
    "    -s  specify the SSR mode(h*: hybrid, p: TRIVE only, m: VRX only) \n"
    "    -l  enable the redirection of STDOUT/STDERR to a file\n"
    "    -r  enable to log raw GPS/RTCM to a file\n"
    "    -x  enable to log results to TXT files\n"
    "    -z  enable to log results to MAT files\n"
    "\n"
    "%s\n";

const char* g_prog = "corvane";

[[noreturn]] void usage(const char* prog) {
    std::cout << std::flush;
    std::fprintf(stderr, kUsage, prog, version_str);
    std::fflush(stderr);
    std::exit(1);
}

// A bad option or key value: its message on standard error, then the usage text.
[[noreturn]] void refuse(const std::string& message) {
    std::cerr << (message + "\n") << std::flush;
    usage(g_prog);
}

extern "C" void signal_handler(int) {
    g_running = false;
    static const char kText[] = "  stopping...\n";
    ssize_t ignored = ::write(STDOUT_FILENO, kText, sizeof(kText) - 1);
    (void)ignored;
}

void applyConfiguration(CFGReader& cfg, Settings& s) {
    auto has = [&](const char* k) { return cfg.key(k); };
    auto text = [&](const char* k) { return cfg.value(k).m_text; };
    if (has("prog.runtime")) {
        const long v = parseCount(text("prog.runtime"), 35791394);
        if (v < 0) refuse("wrong value of prog.runtime: " + text("prog.runtime"));
        s.runtime = static_cast<uint32_t>(v);
    }
    if (has("rcv.device")) s.ublox = cfg.value("rcv.device").toLower() == "ublox";
    if (has("rcv.port")) {
        s.hasRcvDevice = true;
        s.rcvDevice = text("rcv.port");
    }
    if (has("osr.port")) {
        s.hasOsrDevice = true;
        s.osrDevice = text("osr.port");
    }
    if (has("ntrip.mountpoint")) {
        s.hasMountpoint = true;
        s.mountpoint = text("ntrip.mountpoint");
    }
    if (has("ntrip.server")) s.ntrip.server = text("ntrip.server");
    if (has("ntrip.port")) {
        const long v = parseCount(text("ntrip.port"), 65535);
        if (v < 1) refuse("wrong value of ntrip.port: " + text("ntrip.port"));
        s.ntrip.port = static_cast<uint16_t>(v);
    }
    if (has("ntrip.username")) s.ntrip.username = text("ntrip.username");
    if (has("ntrip.password")) s.ntrip.password = text("ntrip.password");
    if (has("log.path")) s.logPath = text("log.path");
    if (has("log.redirectio")) s.redirect = cfg.value("log.redirectio").toBool();
    if (has("log.rawfile")) s.rawLogs = cfg.value("log.rawfile").toBool();
    if (has("log.txtfile")) s.txtLogs = cfg.value("log.txtfile").toBool();
    if (has("log.matfile")) s.matLogs = cfg.value("log.matfile").toBool();
    auto letter = [&](const char* k, char& to, ModeSource& from) {
        from = {k, text(k)};
        to = from.text.empty() ? '\0' : from.text[0];
    };
    if (has("sol.ssr_interpolation_mode")) letter("sol.ssr_interpolation_mode", s.interp, s.interpFrom);
    if (has("sol.ssr_grid_list")) {
        try {
            s.grids = cfg.value("sol.ssr_grid_list").toIntArray();
        } catch (const std::exception&) {
            refuse("wrong value of sol.ssr_grid_list: " + text("sol.ssr_grid_list"));
        }
        for (int id : s.grids)
            if (id < 1 || id > 32) refuse("grid id outside 1..32 (sol.ssr_grid_list): " + std::to_string(id));
    }
    if (has("sol.ssr_mode")) letter("sol.ssr_mode", s.ssrMode, s.ssrModeFrom);
    if (has("sol.timing_reference")) letter("sol.timing_reference", s.timing, s.timingFrom);
}

std::string logFile(const std::string& prefix, const std::string& ext) {
    return logging.fileName(prefix, ext);
}

// A connect to the rover gives up after this long: the output link's tries never hold up the stop.
constexpr int kOutputConnectLimitMs = 2000;

// A VRX device link that stays open but delivers no RTCM 3 frame whose CRC holds for this long (stray
// bytes or garbage count for nothing) is closed and opened again as a lost one (a half-open connection
// after a router's reboot or an expired NAT mapping, an adapter that stopped). A VRX device sends a
// TRIVE epoch about every second, so 15 s is some fifteen missing epochs: no jitter or slow epoch comes
// near it. It is the receiver link's bound (GNSSReceiver::kSilentLinkMs), so that both input links are
// given up alike, about 16 s after their last valid frame, and like it the bound grows for a device
// whose frames come further apart.
constexpr int64_t kSilentVrxLinkMs = 15000;

// The factories' rules for a separate OSR output device: u-blox ports, a UDP device sends.
DeviceSettings outputDeviceSettings() {
    DeviceSettings output = defaultDeviceSettings();
    output.udpInputBinds = false;
    output.tcp = [](const std::string& text, bool nonBlocking) -> std::unique_ptr<Stream> {
        return std::make_unique<TcpStream>(text, nonBlocking, kOutputConnectLimitMs);
    };
    return output;
}

// Stands in for a device in a dry run of the factory: made, never opened, taken as good.
class UnopenedDevice : public NullStream {
  public:
    bool good() override { return true; }
};

// True when the factory refuses the OSR output device text itself (a port outside its table, a text
// that does not parse), as opposed to a device it makes that cannot be reached yet. The factory's
// own line says why.
bool outputTextRefused(const std::string& text) {
    DeviceSettings dry = outputDeviceSettings();
    dry.serial = [](const std::string&, bool) -> std::unique_ptr<Stream> {
        return std::make_unique<UnopenedDevice>();
    };
    dry.tcp = dry.serial;
    dry.udp = [](const std::string&, bool, bool) -> std::unique_ptr<Stream> {
        return std::make_unique<UnopenedDevice>();
    };
    std::unique_ptr<Stream> device;
    std::string deviceText;
    bool isNetwork = false;
    return !configureRecvStreamDevice(device, text.c_str(), true, deviceText, isNetwork, true, dry);
}

}  // namespace

int main(int argc, char** argv) {
    g_prog = argc > 0 ? argv[0] : "corvane";
    Settings s;

    // 1. log folder default
    s.logPath = filesystem::join(filesystem::dirname(proc::process::apppath()), "data/");

    // 2. options
    std::string refusal;
    switch (parseCommandLine(argc, argv, s, refusal)) {
        case CommandLineResult::usage:
            usage(g_prog);
        case CommandLineResult::refused:
            refuse(refusal);
        case CommandLineResult::run:
            break;
    }

    // 3. configuration file
    auto cfg = std::make_unique<CFGReader>();
    if (!s.cfgFile.empty()) {
        if (cfg->load(s.cfgFile, false, '=', '#')) {
            checkConfiguration(*cfg, s.givenOptions, std::cout);
            applyConfiguration(*cfg, s);
        } else {
            // a file named and not loaded ends the start: the defaults are not what was asked for
            std::cout << "CFG file loading error\n" << std::flush;
            return 1;
        }
    }

    // 4. the three letters, lower-cased; a refused one is named before the usage text
    if (!checkModeLetters(s, refusal)) refuse(refusal);

    // 4a. an OSR output device text the factory refuses ends the start, like a bad letter
    if (s.hasOsrDevice && !(s.hasRcvDevice && s.osrDevice == s.rcvDevice) && outputTextRefused(s.osrDevice))
        usage(g_prog);

    ::signal(SIGPIPE, SIG_IGN);

    // 5. result logs, in a log folder made now when it is missing (every log of the run is opened there)
    if ((s.txtLogs || s.rawLogs || s.matLogs || s.redirect) && !prepareLogFolder(s.logPath, std::cerr))
        return 1;
    logging.setLogPath(s.logPath);
    logging.setMode((s.txtLogs ? ResultLog::LOG_TXT : 0) | (s.matLogs ? ResultLog::LOG_MAT : 0));
    if (s.txtLogs) logging.openTextFiles();  // reports a file that does not open

    // 6. redirection of the standard streams
    ConsoleFile redirected;  // keeps a copy of the process's standard error from before
    std::streambuf* savedOut = nullptr;
    std::streambuf* savedErr = nullptr;
    if (s.redirect) {
        if (redirected.open(logFile("log_", ".txt"))) {
            savedOut = std::cout.rdbuf(redirected.buffer());
            savedErr = std::cerr.rdbuf(redirected.buffer());
        } else {
            std::cerr << ("corvane::main: can't open " + logFile("log_", ".txt") +
                          "; output stays on the console\n")
                      << std::flush;
        }
    }
    // 6a. console held back while each solve step sends its frames
    auto console = std::make_unique<ConsoleHold>(std::cout, std::cerr);
    applicationContext().console = console.get();
    auto restoreStreams = [&] {
        applicationContext().console = nullptr;
        console.reset();
        if (savedOut != nullptr) std::cout.rdbuf(savedOut);
        if (savedErr != nullptr) std::cerr.rdbuf(savedErr);
        savedOut = savedErr = nullptr;
    };

    // 7. hppos_ and osr_ files
    if (s.txtLogs) {
        logPOS.open(logFile("hppos_", ".txt"), kNewLog);
        logOSR.open(logFile("osr_", ".txt"), kNewLog);
    }

    // 8. converter and encoder
    auto converter = std::make_unique<pnt::v2::SSR2OSRConverter>();
    // The receiver's and the records' times are judged against the host's clock, the one that
    // counts a suspend too: a step lies at most a margin ahead of the live time carried on by it, a
    // frame far behind it is late, and a jump is believed only when its frames come spread over
    // host time, so a single frame or a burst a peer sends moves nothing.
    converter->setStepClock(&platform::bootClock());
    applicationContext().hpposClock.setClock(&platform::bootClock());
    auto encoder = std::make_unique<NanoRTCM3Builder>();
    auto osrRtcmFile = std::make_unique<FileStream>();
    if (s.txtLogs) {
        osrRtcmFile->open(logFile("osr_rtcm_", ".bin"), kNewLog | std::ios::binary);
        encoder->setLogOutput(osrRtcmFile.get());
    }

    // 9. converter configuration
    if (cfg->size() > 0) {
        ConverterOptions given;  // what the file does not set comes from the options given
        auto was = [&](char letter) { return s.givenOptions.find(letter) != std::string::npos; };
        if (was('R')) given.antName = s.antName;
        if (was('a')) given.atxFile = s.atxFile;
        if (was('i')) given.interpolation = s.interp;
        if (was('T')) given.timing = s.timing;
        configureConverter(*converter, *cfg, 37, 0.0, given);
    } else
        configureConverter(*converter, s.antName, "", s.interp, 37, 0.0, s.atxFile, s.timing);

    // 10. fixed reference position
    if (s.rsPos.size() == 3) {
        converter->m_rsPos = vec3_t<double>{s.rsPos[0], s.rsPos[1], s.rsPos[2]};
        double llh[3];
        xyz2llh(s.rsPos.data(), llh, LLH_FERRARI, 20);
        std::ostringstream os;
        os << "Fixed RS"
           << " = "
           << "[ " << std::setprecision(19);
        for (double v : s.rsPos) os << v << ", ";
        os << " ]" << std::setprecision(6) << "\n            lat: " << llh[0] * 180.0 / 3.141592653589793
           << ", lon: " << llh[1] * 180.0 / 3.141592653589793 << "\n";
        std::cout << os.str() << std::flush;
    }
    // 11. grid list
    if (!s.grids.empty()) {
        converter->m_gridList = s.grids;
        std::ostringstream os;
        os << "GRID List"
           << " = "
           << "[ ";
        for (int id : s.grids) os << id << ", ";
        os << " ]\n";
        std::cout << os.str() << std::flush;
    }

    // 12. raw receiver log
    auto gpsRawFile = std::make_unique<FileStream>();
    if (s.rawLogs) gpsRawFile->open(logFile("gps_", ".gps"), kNewLog | std::ios::binary);

    // 13. receiver device and driver
    std::unique_ptr<Stream> rcvDevice;
    std::string rcvText;
    bool rcvNetwork = false;
    if (!configureRecvStreamDevice(rcvDevice, s.hasRcvDevice ? s.rcvDevice.c_str() : nullptr, true, rcvText,
                                   rcvNetwork, s.ublox)) {
        rcvDevice.reset();
        gpsRawFile.reset();
        encoder.reset();
        osrRtcmFile.reset();
        converter.reset();
        restoreStreams();
        cfg.reset();
        return -1;
    }
    std::unique_ptr<GNSSReceiver> receiver;
    if (s.ublox) {
        auto ublox = std::make_unique<UBlox>(rcvDevice.get());
        configureGPSReceiver(*ublox, *converter, *encoder);
        if (s.rawLogs) ublox->m_rawLog = gpsRawFile.get();
        receiver = std::move(ublox);
    } else {
        auto novatel = std::make_unique<Novatel>(rcvDevice.get(), std::string());
        configureGPSReceiver(*novatel, *converter, *encoder);
        if (s.rawLogs) novatel->m_rawLog = gpsRawFile.get();
        receiver = std::move(novatel);
    }

    // 14. OSR output device: a separate one when given and different from the receiver's
    // A device that is made but does not open (a rover not listening yet) is kept: its link
    // re-opens it, as it does when the rover goes away later.
    std::unique_ptr<Stream> osrDevice;
    std::unique_ptr<OutputLink> osrLink;
    std::unique_ptr<SharedOutput> rcvOutput;  // the frames on the receiver's own link
    const std::string rcvGiven = s.hasRcvDevice ? s.rcvDevice : rcvText;
    const bool separateOsr = s.hasOsrDevice && s.osrDevice != rcvGiven;
    if (separateOsr) {
        std::string osrText;
        bool osrNetwork = false;
        const bool opened = configureRecvStreamDevice(osrDevice, s.osrDevice.c_str(), true, osrText,
                                                      osrNetwork, true, outputDeviceSettings());
        if (osrDevice) {
            osrLink = std::make_unique<OutputLink>(osrDevice.get(), opened, platform::realClock());
            encoder->setOutput(osrLink.get());
        }
    } else {
        // Whole epochs, none to a receiver link that stopped reading; its reader re-opens it.
        rcvOutput = std::make_unique<SharedOutput>(rcvDevice.get());
        encoder->setOutput(rcvOutput.get());
    }

    // 15. NTRIP side
    std::unique_ptr<NanoRTCM3> ntripParser;
    std::unique_ptr<RTCM3Stream> adapter;
    std::unique_ptr<NanoNTRIP> ntrip;
    auto ssrRawFile = std::make_unique<FileStream>();
    if (s.ssrMode == SSR_HYBRID || s.ssrMode == SSR_TRIVE_ONLY) {
        ntripParser = std::make_unique<NanoRTCM3>(nullptr);
        adapter = std::make_unique<RTCM3Stream>(ntripParser.get());
        configureRTCM3(*ntripParser, *converter, *encoder, false);
        if (s.ntrip.server.empty()) s.ntrip.server = kDefaultCasterHost;
        if (s.ntrip.port == 0) s.ntrip.port = 2101;
        s.ntrip.mountpoint = s.hasMountpoint && !s.mountpoint.empty() ? s.mountpoint : kDefaultMountpoint;
        if (s.ntrip.username.empty()) s.ntrip.username = kDefaultNtripUser;
        if (s.ntrip.password.empty()) s.ntrip.password = kDefaultNtripPassword;
        ntrip = std::make_unique<NanoNTRIP>();
        ntrip->setParameters(s.ntrip);
        ntrip->m_output = adapter.get();
        if (s.rawLogs) {
            ssrRawFile->open(logFile("ssr_rtcm_", ".bin"), kNewLog | std::ios::binary);
            ntrip->m_rawLog = ssrRawFile.get();
        }
    } else if (s.hasMountpoint) {
        s.ntrip.mountpoint = s.mountpoint;
    }

    // 16. VRX side
    std::unique_ptr<Stream> vrxDevice;
    std::unique_ptr<NanoRTCM3> vrxParser;
    bool vrxOpened = false;
    if (s.ssrMode == SSR_HYBRID || s.ssrMode == SSR_VRX_ONLY) {
        vrxOpened = configureVRXStreamDevice(vrxDevice, s.vrxDevice.c_str(), true);
        if (vrxOpened) {
            platform::realClock().sleepMs(1000);
            // A device silent in its first second is said so but kept: its reader waits for it and
            // brings its link back whenever it goes away.
            if (vrxDevice->available() <= 0)
                std::cout << "VRX Stream device opened but not avaialble for receiving data\n" << std::flush;
        }
        // A device that is made but not there yet (nothing listening, a port not plugged in) is
        // opened by its reader in the background, as a lost one is re-opened.
        if (vrxOpened || (vrxDevice && vrxDevice->live())) {
            vrxParser = std::make_unique<NanoRTCM3>(nullptr);
            vrxParser->setStream(vrxDevice.get());
            if (!vrxOpened) vrxParser->awaitLink();
            // (A recording is never cut: it is no live link.)
            vrxParser->watchLink(kSilentVrxLinkMs, "VRX device " + s.vrxDevice);
            configureRTCM3(*vrxParser, *converter, *encoder, s.ssrMode == SSR_HYBRID);
        }
    }

    // 17. banner
    {
        const std::string dashes(56, '-');
        const char* kind = s.ublox ? "UBlox" : "NoVatel";
        std::ostringstream os;
        os << dashes << "\n";
        os << "GPS Input Port : " << kind << ", " << rcvText << ", "
           << "BIN"
           << "\n";
        os << "OSR Output Port: ";
        if (separateOsr) {
            if (osrLink)
                os << kind << ", " << s.osrDevice << ", "
                   << "RTCM3" << (osrLink->connected() ? "" : " (not connected yet)");
            else
                os << "None";
        } else {
            os << kind << ", " << rcvText << ", "
               << "RTCM3";
        }
        os << "\n";
        os << "NTRIP Server   : " << s.ntrip.server << ":" << s.ntrip.port << "::" << s.ntrip.mountpoint
           << "\n";
        os << "VRX SSR        : " << s.vrxDevice
           << (vrxParser ? (vrxOpened ? " enabled" : " enabled (not connected yet)") : " disabled") << "\n";
        os << "SSR Interp Mode: ";
        if (s.interp == pnt::v2::INTERP_GRID_LIST)
            os << "grid list";
        else if (s.interp == pnt::v2::INTERP_AUTO)
            os << "automatic(4)";
        else
            os << "signle grid"
               << " ==>  grid id: " << (s.interp <= '9' ? s.interp - '0' : s.interp - 'a' + 10);
        os << "\n";
        os << "SSR Mode       : "
           << (s.ssrMode == SSR_HYBRID       ? "hybrid"
               : s.ssrMode == SSR_TRIVE_ONLY ? "TRIVE only"
                                             : "VRX only")
           << "\n";
        os << "Timing Ref.    : "
           << (s.timing == pnt::v2::TIMING_SSR_AT_GPS ? "SSR-based @ GPS"
               : s.timing == pnt::v2::TIMING_GPS      ? "GPS-based"
                                                      : "SSR-based")
           << "\n";
        os << dashes << "\n";
        std::cout << os.str() << std::flush;
    }

    // 18. stop requests: SIGINT, SIGTERM from a service manager, SIGHUP from a closed terminal and
    // SIGQUIT all take the same orderly stop
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);

    // 19. worker threads
    receiver->start(false);
    if (ntrip) ntrip->start(false);
    if (vrxParser) vrxParser->start(false);
    if (osrLink) osrLink->start();

    // 19a. the log folder, looked at every check: one deleted under the service is made again and the
    // logs are opened there again (the console's file and the result text files at once, the others
    // at their next write); what is said goes to the console's file and to the process's standard error
    std::unique_ptr<LogFolderWatch> folderWatch;
    std::function<void()> atCheck;
    if (s.txtLogs || s.rawLogs || s.matLogs || redirected.isOpen()) {
        folderWatch = std::make_unique<LogFolderWatch>(
            s.logPath,
            [&] {
                if (redirected.isOpen() && !redirected.reopen())
                    redirected.standardError()
                        << ("corvane::main: can't open " + redirected.path() + ": " + std::strerror(errno) +
                            "; the console goes on in the removed file\n");
                if (s.txtLogs) {
                    logging.openTextFiles();
                    logPOS.reopenAtNextWrite();
                    logOSR.reopenAtNextWrite();
                    osrRtcmFile->reopenAtNextWrite();
                }
                if (s.rawLogs) {
                    gpsRawFile->reopenAtNextWrite();
                    ssrRawFile->reopenAtNextWrite();
                }
            },
            std::cerr, redirected.isOpen() ? &redirected.standardError() : nullptr);
        atCheck = [&] { folderWatch->check(); };
    }

    // 20. watchdog
    // The internet probe looks at the configured caster, never at a fixed public host.
    eventLoop(receiver.get(), ntrip.get(), s.runtime,
              s.ntrip.server.empty() ? kDefaultCasterHost : s.ntrip.server,
              s.ntrip.port == 0 ? 2101 : s.ntrip.port, atCheck);

    // 21. shut-down
    receiver->stop();
    std::cout << "corvane::main: receiver stopped\n" << std::flush;
    if (ntrip) ntrip->stop();
    std::cout << "corvane::main: ntrip stopped\n" << std::flush;
    if (vrxParser) {
        vrxParser->stop();
        std::cout << "corvane::main: vrx stopped\n" << std::flush;
    }

    if (osrLink) osrLink->stop();

    // 22. MAT files
    if (s.matLogs) logging.save(s.interp, s.grids, true);

    // 23. standard streams back
    restoreStreams();

    // 24. release
    vrxParser.reset();
    vrxDevice.reset();
    ntrip.reset();
    ssrRawFile.reset();
    adapter.reset();
    ntripParser.reset();
    osrLink.reset();
    osrDevice.reset();
    receiver.reset();
    rcvOutput.reset();
    rcvDevice.reset();
    gpsRawFile.reset();
    osrRtcmFile.reset();
    converter.reset();
    cfg.reset();
    return 0;
}
