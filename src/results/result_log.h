// The logger of results: the start-time tag that names every log file of a run, the log folder and
// mode, the four result text files (receiver epochs, SSR, positions, ephemerides) written while the
// system runs, and the MAT files written at exit. The system has one, `logging`.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "engine/grid_interpolation.h"
#include "gnss/gnssdef.h"
#include "gnss/trive.h"
#include "io/file_stream.h"
#include "numeric/ndarray.h"

// Writers are serialised by the logger's own lock, so the solve steps of two threads (timing
// reference s with SSR mode h) can log at the same time.
class ResultLog {
  public:
    static constexpr int LOG_TXT = 1;  // text files while running (-x)
    static constexpr int LOG_MAT = 2;  // MAT files at exit (-z)

    // The tag from the current local time, or from the given moment (format "%Y-%m-%d-%H-%M").
    ResultLog();
    explicit ResultLog(std::time_t start);
    ~ResultLog();  // removes claimed MAT files still empty (and regular files) when save never ran
    ResultLog(const ResultLog&) = delete;
    ResultLog& operator=(const ResultLog&) = delete;

    // Sets the log folder. A run never overwrites another run's files: when the folder already holds an
    // entry of any kind (file, folder, FIFO, link, dangling link) of this run's name stem (two runs in
    // one minute), the tag gets a suffix "_2", "_3", ... and the change is reported on standard error.
    void setLogPath(const std::string& folder);
    // Sets the mode. With LOG_MAT the run claims its tag for the MAT files it writes at exit: the
    // (empty) gpsData_ and ephem_ MAT files are created now, and when another run holds them already
    // the tag moves on to the next suffix, as in setLogPath.
    void setMode(int mode);
    const std::string& timeTag() const { return m_timeTag; }
    const std::string& logPath() const { return m_logPath; }
    int mode() const { return m_mode; }
    // join(folder, prefix + tag + extension): the name of every file of the run.
    std::string fileName(const std::string& prefix, const std::string& extension) const;

    // With LOG_TXT: creates gpsData_, ssrData_, pos_ and ephem_ .txt new, for appending (kNewLog: an
    // entry already under one of the names is neither opened nor followed: that file does not open,
    // and a file cut short by another process goes on from its new end); when any of them
    // cannot be opened, "Logging: can't open the result log files" on standard error, then a line
    // "Logging: log folder <folder>: <the system's reason>". True when all four are open (or LOG_TXT
    // is clear). Lines for a file that did not open are dropped.
    bool openTextFiles();

    // One compact SSR line at the latitude and longitude of the ECEF position (m), which are kept;
    // nothing when LOG_TXT is clear or no component is non-zero and not NaN.
    void logSSR(const double* position, const _trive_data& record, char mode, std::vector<int> gridIds);
    // The same, taking the surfaces of the engine's conversion of the record where they serve
    // (see convert in result_lines.h; may be null): the same line without fitting again.
    void logSSR(const double* position, const _trive_data& record, char mode, const std::vector<int>& gridIds,
                const pnt::v2::GridFits* known);
    // The ephemeris line (LOG_TXT), then a copy for the ephem_ MAT file (LOG_MAT).
    void logEphemeris(const gnss_ephemeris_t& ephemeris);
    // With LOG_MAT: "# of points = " and the TRIVE record count on standard output, then the MAT
    // files pos_, gpsData_, ssrData_ and ephem_ (each saver decides whether its file is written).
    // The claimed files are removed first when they are still empty regular files; every file is
    // created new, and a name taken by anything (a link, a FIFO, a file) gives it the next suffix
    // (MATFile::open).
    void save(char mode, const std::vector<int>& gridIds, bool inMetres);

    double lat() const;
    double lon() const;
    std::vector<gnss_ephemeris_t> ephemerides() const;

  private:
    void writeLine(FileStream& file, const std::string& line);
    void nextFreeTag();    // the next suffix no file of the folder has, reported
    void claimMatFiles();  // creates the gpsData_ and ephem_ MAT files of a free tag
    void releaseClaims();  // removes the claimed files that are still empty regular files

    std::string m_startTag;                       // start-time tag, local time, "%Y-%m-%d-%H-%M"
    int m_suffix = 1;                             // suffix number of m_timeTag; 1: none
    std::vector<std::string> m_claims;            // MAT files created by the claim and not yet saved
    std::string m_timeTag;                        // start-time tag, local time, "%Y-%m-%d-%H-%M" (+ suffix)
    std::string m_logPath;                        // log folder
    int m_mode = 0;                               // LOG_TXT | LOG_MAT
    FileStream m_gpsFile;                         // gpsData_ text file (receiver-epoch lines)
    FileStream m_ssrFile;                         // ssrData_ text file (SSR lines)
    FileStream m_posFile;                         // pos_ text file (position lines)
    FileStream m_ephFile;                         // ephem_ text file (ephemeris lines)
    std::vector<unsigned> m_epochs;               // epoch per saved position
    std::vector<unsigned> m_ssrEpochs;            // SSR epoch per saved position
    std::vector<unsigned> m_qualities;            // quality code per saved position
    std::vector<ndarray<double>> m_positions;     // saved positions, three values each (m)
    std::vector<_trive_data> m_triveData;         // TRIVE records for the ssrData_ MAT file
    std::vector<_gps_data> m_gpsData;             // receiver epochs for the gpsData_ MAT file
    std::vector<unsigned> m_ephSizes;             // ephemeris count per saved position
    std::vector<gnss_ephemeris_t> m_ephemerides;  // ephemerides new to the engine, in arrival order
    double m_lat = 0;                             // deg, latitude of the last SSR line's position
    double m_lon = 0;                             // deg, longitude of the last SSR line's position

    mutable std::mutex m_mutex;                        // serialises the writers
    pnt::v2::GridBasedInterpolator m_interpolator{0};  // SSR-line interpolation, kept from line to line
};

// The system's logger, constructed before main and destroyed after it (which closes the files).
extern ResultLog logging;
