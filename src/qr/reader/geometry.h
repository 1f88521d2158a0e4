// Points and the projective transform that maps module coordinates of a
// symbol onto the picture.
#pragma once

#include <cmath>
#include <optional>
#include <vector>

namespace ovrin::qr {

struct Point {
    double x = 0;
    double y = 0;
};

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(Point a, double s) { return {a.x * s, a.y * s}; }
inline double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
inline double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

class PerspectiveTransform {
public:
    // The transform taking the quadrilateral `from` (corners in order
    // p0, p1, p2, p3 around the shape) onto `to`.
    static PerspectiveTransform quadToQuad(const Point from[4], const Point to[4]);
    // The least-squares transform taking each from[i] near to[i] (at least
    // four pairs, not all on a line); nothing when the fit is degenerate.
    static std::optional<PerspectiveTransform> fit(const std::vector<Point>& from, const std::vector<Point>& to);

    Point map(Point p) const {
        double w = m_[0][2] * p.x + m_[1][2] * p.y + m_[2][2];
        return {(m_[0][0] * p.x + m_[1][0] * p.y + m_[2][0]) / w,
                (m_[0][1] * p.x + m_[1][1] * p.y + m_[2][1]) / w};
    }

private:
    static PerspectiveTransform squareToQuad(const Point q[4]);
    PerspectiveTransform adjoint() const;
    PerspectiveTransform then(const PerspectiveTransform& next) const;
    // Row-vector convention: [x y w] = [u v 1] * m_.
    double m_[3][3] = {};
};

}  // namespace ovrin::qr
