// The result logger: run tag and file names, live text lines and the MAT files at exit.
#include "results/result_log.h"

#include <cmath>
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

// True when a file of the folder is named prefix + tag + "." + extension for one of the prefixes.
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

ResultLog::ResultLog(std::time_t start) : m_timeTag(tagOf(start)) {}

void ResultLog::setLogPath(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logPath = folder;
    const std::vector<std::string> files = platform::listFiles(folder.empty() ? "." : folder);
    if (!tagTaken(files, m_timeTag)) return;
    const std::string base = m_timeTag;
    std::string tag;
    for (int k = 2;; ++k) {
        tag = base + "_" + std::to_string(k);
        if (!tagTaken(files, tag)) break;
    }
    m_timeTag = tag;
    std::ostringstream msg;
    msg << "Logging: files of the tag " << base << " exist in " << (folder.empty() ? "." : folder)
        << ", this run uses the tag " << tag << '\n';
    std::cerr << msg.str();
}

void ResultLog::setMode(int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
}

std::string ResultLog::fileName(const std::string& prefix, const std::string& extension) const {
    return filesystem::join(m_logPath, prefix + m_timeTag + extension);
}

bool ResultLog::openTextFiles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!(m_mode & LOG_TXT)) return true;
    const auto mode = std::ios::out | std::ios::trunc;
    bool ok = m_gpsFile.open(fileName("gpsData_", ".txt"), mode);
    ok = m_ssrFile.open(fileName("ssrData_", ".txt"), mode) && ok;
    ok = m_posFile.open(fileName("pos_", ".txt"), mode) && ok;
    ok = m_ephFile.open(fileName("ephem_", ".txt"), mode) && ok;
    if (!ok) std::cerr << std::string("Logging: can't open the result log files\n") << std::flush;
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
