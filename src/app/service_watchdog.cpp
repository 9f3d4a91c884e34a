// The watchdog loop over the running service's receiver driver and NTRIP client.
#include "app/service_watchdog.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "app/app_state.h"
#include "app/watchdog.h"
#include "correction/ntrip_client.h"
#include "io/net_utils.h"
#include "platform/clock.h"
#include "platform/system_time.h"
#include "receiver/gnss_receiver.h"

void eventLoop(GNSSReceiver* receiver, NanoNTRIP* ntrip, uint32_t minutes, const std::string& probeHost,
               uint16_t probePort, std::function<void()> atCheck) {
    // The probe is a connect to the caster itself, bounded to about 2 s: a host name that resolves
    // (always true for a numeric address) says nothing about a caster that refuses or stalls. It is
    // made only while the client's own connections have not reached the caster.
    constexpr int kProbeLimitMs = 2000;
    net::utils::ProbeTargets targets;
    targets.hostName = probeHost;
    targets.port = probePort;

    WatchdogIo io;
    io.receiverRate = [receiver] { return static_cast<int>(receiver->datarate(true)); };
    io.receiverPaceMs = [receiver] { return receiver->paceMs(); };
    io.hasClient = ntrip != nullptr;
    if (ntrip != nullptr) {
        io.ntripRate = [ntrip] { return static_cast<int>(ntrip->datarate(true)); };
        io.ntripCorrections = [ntrip] { return ntrip->corrections(); };
        io.ntripStop = [ntrip] { ntrip->cut(); };  // every stop of the watchdog is for silence
        io.ntripStart = [ntrip] { ntrip->start(false); };
        io.ntripState = [ntrip] { return ntrip->m_state.load(); };
        io.ntripAwaitingAnswer = [ntrip] { return ntrip->awaitingAnswer(); };
        io.exchangeNtripState = [ntrip](int v) { return ntrip->m_state.exchange(v); };
        io.casterSeen = [ntrip, acceptedAtLastCheck = uint64_t{0}]() mutable {
            return casterSeenFrom(ntrip->contact(), acceptedAtLastCheck);
        };
    }
    // Without a caster (VRX only) there is nothing to probe: the receiver alone is judged.
    if (ntrip != nullptr)
        io.online = [targets] { return net::utils::reachable(targets, kProbeLimitMs); };
    else
        io.online = [] { return true; };
    io.wallSeconds = [] { return platform::unixTimeSeconds(); };
    io.clock = &platform::realClock();
    io.running = &g_running;
    io.out = &std::cout;
    io.errorOut = stdout;
    io.atCheck = std::move(atCheck);
    runWatchdog(io, minutes);
}
