// Navigation on a spherical earth: great-circle and rhumb-line distances, bearings, midpoints,
// destinations, path intersection, cross/along-track distances, parallel crossings, polygon area
// and angle wrapping. Positions are latitude and longitude in degrees, bearings in degrees
// clockwise from north; distances share the unit of the radius the caller passes.
#pragma once

#include <string>
#include <vector>

namespace geo {

// One position in degrees; a polygon is a vector of them.
struct LatLon {
    double lat = 0;  // deg, latitude
    double lon = 0;  // deg, longitude

    // Area (radius unit squared) of the polygon on a sphere of the radius; a last vertex equal to
    // the first closes the polygon and is not counted twice.
    static double areaOf(const std::vector<LatLon>& polygon, double radius);
};

// Text to degrees.
class DMS {
  public:
    // The leading number of the text; infinite or NaN gives 0. Throws std::invalid_argument when
    // the text holds no number and std::out_of_range when it does not fit a double.
    static double parse(const std::string& text);
};

// Both coordinate differences below 2.2204e-16 in absolute value.
bool equal(double lat1, double lon1, double lat2, double lon2);

// Latitude folded into [-90, 90].
double wrap90(double deg);
// Longitude wrapped into [-180, 180).
double wrap180(double deg);
// Bearing wrapped into [0, 360].
double wrap360(double deg);

// Great-circle distance: method 's' law of cosines, 'e' equirectangular, any other haversine.
double distance(double lat1, double lon1, double lat2, double lon2, char method, double radius);
double distance(const double* p1, const double* p2, char method, double radius);

// Initial bearing from p1 to p2.
double bearing(double lat1, double lon1, double lat2, double lon2);
double bearing(const double* p1, const double* p2);
// Bearing on arrival at p2.
double finalbearing(double lat1, double lon1, double lat2, double lon2);

// Great-circle midpoint.
void midpoint(double lat1, double lon1, double lat2, double lon2, double* lat, double* lon);
void midpoint(const double* p1, const double* p2, double* out);

// Point at the fraction alpha (0..1) of the great-circle path from p1 to p2.
void intermediatepoint(double lat1, double lon1, double lat2, double lon2, double alpha, double* lat,
                       double* lon);
void intermediatepoint(const double* p1, const double* p2, double alpha, double* out);

// Point reached from (lat, lon) along a great circle with the initial bearing over the distance.
void destinationpoint(double lat, double lon, double bearing, double distance, double* lat2, double* lon2,
                      double radius);

// Intersection of the great-circle paths leaving p1 and p2 with the given bearings; NaN outputs
// when there are infinitely many intersections or the intersection is ambiguous.
void intersection(double lat1, double lon1, double bearing1, double lat2, double lon2, double bearing2,
                  double* lat, double* lon);

// Signed distance of (lat, lon) from the great circle of the path p1 -> p2.
double crosstrackdistance(double lat, double lon, double lat1, double lon1, double lat2, double lon2,
                          double radius);
// Distance along the path p1 -> p2 to the point closest to (lat, lon).
double alongtrackdistance(double lat, double lon, double lat1, double lon1, double lat2, double lon2,
                          double radius);

// Highest latitude of the great circle through (lat, lon) with the bearing.
double maxlatitude(double lat, double bearing);

// Longitudes where the great circle through p1 and p2 crosses the parallel; NaN outputs when it
// does not reach it or p1 equals p2.
void crossingparallels(double lat1, double lon1, double lat2, double lon2, double latitude, double* lon1out,
                       double* lon2out);

// Rhumb-line distance, constant bearing, destination and midpoint.
double rhumbdistance(double lat1, double lon1, double lat2, double lon2, double radius);
double rhumbbearing(double lat1, double lon1, double lat2, double lon2);
void rhumbdestinationpoint(double lat, double lon, double bearing, double distance, double* lat2,
                           double* lon2, double radius);
void rhumbmidpoint(double lat1, double lon1, double lat2, double lon2, double* lat, double* lon);

}  // namespace geo
