// The result logger: run tag and file names, live text lines and the MAT files at exit.
#include "results/result_log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "gnss/geodesy.h"
#include "gnss/text_utils.h"
#include "platform/files.h"
#include "platform/system_time.h"
#include "results/mat_results.h"
#include "results/result_lines.h"

ResultLog logging;

namespace {

// Every file a run names with its tag (the logger's own and the application's).
constexpr const char* kPrefixes[] = {"gpsData_", "ssrData_",  "pos_", "ephem_", "hppos_",
                                     "osr_",     "osr_rtcm_", "log_", "gps_",   "ssr_rtcm_"};

std::string tagOf(std::time_t t) {
    const std::tm tm = platform::localTm(t);
    char buf[80];
    const size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d-%H-%M", &tm);
    return std::string(buf, n);
}

// True when an entry of the folder (of any kind: a FIFO, a folder or a link under a log name would
// block or redirect the run's file) is named prefix + tag + "." + extension for one of the prefixes.
bool tagTaken(const std::vector<std::string>& files, const std::string& tag) {
    for (const std::string& f : files) {
        for (const char* prefix : kPrefixes) {
            const std::string stem = std::string(prefix) + tag + ".";
            if (f.compare(0, stem.size(), stem) == 0) return true;
        }
    }
    return false;
}

bool usable(const double v) { return v != 0 && !std::isnan(v); }

}  // namespace

ResultLog::ResultLog() : ResultLog(std::time(nullptr)) {}

ResultLog::ResultLog(std::time_t start) : m_startTag(tagOf(start)), m_timeTag(m_startTag) {}

ResultLog::~ResultLog() {
    // A run that ends before its save (a device that did not open) leaves no empty MAT file behind.
    releaseClaims();
}

void ResultLog::releaseClaims() {
    // Only what is still an empty regular file goes: whatever else stands under the name now is
    // neither followed nor removed.
    for (const std::string& path : m_claims) platform::removeEmptyFile(path);
    m_claims.clear();
}

void ResultLog::setLogPath(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logPath = folder;
    if (tagTaken(platform::listEntries(folder.empty() ? "." : folder), m_timeTag)) nextFreeTag();
}

void ResultLog::nextFreeTag() {
    const std::string folder = m_logPath.empty() ? "." : m_logPath;
    const std::vector<std::string> files = platform::listEntries(folder);
    const std::string taken = m_timeTag;
    do {
        m_timeTag = m_startTag + "_" + std::to_string(++m_suffix);
    } while (tagTaken(files, m_timeTag));
    std::ostringstream msg;
    msg << "Logging: files of the tag " << taken << " exist in " << folder << ", this run uses the tag "
        << m_timeTag << '\n';
    std::cerr << msg.str();
}

void ResultLog::setMode(int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
    if (mode & LOG_MAT) claimMatFiles();
}

void ResultLog::claimMatFiles() {
    // The MAT files appear only at exit: without a claim now, a run started later in the same minute
    // would see no file of this tag and take it too. gpsData_ and ephem_ are written at every exit, so
    // they are the claim, each created only when no file of its name exists (in one step, so two
    // runs starting together cannot both win). A tag claimed by another run moves on to the next one.
    for (;;) {
        std::vector<std::string> made;
        bool taken = false;
        for (const char* prefix : {"gpsData_", "ephem_"}) {
            const std::string path = fileName(prefix, ".mat");
            errno = 0;
            std::FILE* f = std::fopen(path.c_str(), "wbx");
            if (f == nullptr) {
                // Another run's file; any other failure is for the save at exit to report.
                taken = errno == EEXIST;
                break;
            }
            std::fclose(f);
            made.push_back(path);
        }
        if (!taken) {
            m_claims = made;
            return;
        }
        for (const std::string& path : made) std::remove(path.c_str());
        nextFreeTag();
    }
}

std::string ResultLog::fileName(const std::string& prefix, const std::string& extension) const {
    return filesystem::join(m_logPath, prefix + m_timeTag + extension);
}

bool ResultLog::openTextFiles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!(m_mode & LOG_TXT)) return true;
    // Created new: an entry that appeared under a name after the tag was chosen is never opened.
    const auto mode = kNewLog;
    int error = 0;  // errno of the first file that did not open
    const auto open = [&](FileStream& file, const char* prefix) {
        errno = 0;
        const bool opened = file.open(fileName(prefix, ".txt"), mode);
        if (!opened && error == 0) error = errno != 0 ? errno : EIO;
        return opened;
    };
    bool ok = open(m_gpsFile, "gpsData_");
    ok = open(m_ssrFile, "ssrData_") && ok;
    ok = open(m_posFile, "pos_") && ok;
    ok = open(m_ephFile, "ephem_") && ok;
    if (!ok) {
        std::cerr << std::string("Logging: can't open the result log files\n") << std::flush;
        std::cerr << ("Logging: log folder " + (m_logPath.empty() ? std::string(".") : m_logPath) + ": " +
                      std::strerror(error) + "\n")
                  << std::flush;
    }
    return ok;
}

void ResultLog::writeLine(FileStream& file, const std::string& line) {
    if (!file.good()) return;
    file.write(line.data(), line.size());
    file.flush();
}

void ResultLog::logSSR(const double* position, const _trive_data& record, char mode,
                       std::vector<int> gridIds) {
    logSSR(position, record, mode, gridIds, nullptr);
}

void ResultLog::logSSR(const double* position, const _trive_data& record, char mode,
                       const std::vector<int>& gridIds, const pnt::v2::GridFits* known) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!(m_mode & LOG_TXT)) return;
    if (!usable(position[0]) && !usable(position[1]) && !usable(position[2])) return;
    double lla[3];
    xyz2lla(position, lla);
    m_lat = lla[0];
    m_lon = lla[1];
    pnt::_ssr_blob blob;
    convert(record, m_lat, m_lon, blob, mode, gridIds, m_interpolator, known);
    writeLine(m_ssrFile, ssrLine(record.epoch, blob, true, true));
}

void ResultLog::logEphemeris(const gnss_ephemeris_t& ephemeris) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode & LOG_TXT) writeLine(m_ephFile, ephemerisLine(ephemeris));
    if (m_mode & LOG_MAT) m_ephemerides.push_back(ephemeris);
}

void ResultLog::save(char mode, const std::vector<int>& gridIds, bool inMetres) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!(m_mode & LOG_MAT)) return;
    // The MAT files are created new (never through a link, never a FIFO): the empty claims go first,
    // and a name taken by anything else gives the file the next suffix (see MATFile).
    releaseClaims();
    std::ostringstream msg;
    msg << "# of points = " << static_cast<unsigned>(m_triveData.size()) << '\n';
    std::cout << msg.str() << std::flush;

    const std::string pos = fileName("pos_", ".mat");
    if (m_ephSizes.empty()) {
        if (m_ssrEpochs.empty()) {
            savePositionToMAT(pos, m_positions, m_epochs, m_qualities);
        } else {
            savePositionToMAT(pos, m_positions, m_epochs, m_ssrEpochs, m_qualities);
        }
    } else if (m_ssrEpochs.empty()) {
        savePosition2ToMAT(pos, m_positions, m_epochs, m_ephSizes, m_qualities);
    } else {
        savePosition2ToMAT(pos, m_positions, m_epochs, m_ssrEpochs, m_ephSizes, m_qualities);
    }
    saveGPSDataToMAT(fileName("gpsData_", ".mat"), m_gpsData, inMetres);
    saveSSRDataToMAT(fileName("ssrData_", ".mat"), m_triveData, m_ssrEpochs.empty() ? m_epochs : m_ssrEpochs,
                     m_lat, m_lon, mode, gridIds);
    saveEphemeridsDataToMAT(fileName("ephem_", ".mat"), m_ephemerides);
}

double ResultLog::lat() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lat;
}

double ResultLog::lon() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lon;
}

std::vector<gnss_ephemeris_t> ResultLog::ephemerides() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ephemerides;
}
