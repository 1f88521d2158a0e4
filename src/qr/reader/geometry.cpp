#include "qr/reader/geometry.h"

namespace ovrin::qr {

PerspectiveTransform PerspectiveTransform::squareToQuad(const Point q[4]) {
    // Unit square corners (0,0), (1,0), (1,1), (0,1) onto q[0..3].
    PerspectiveTransform t;
    double dx3 = q[0].x - q[1].x + q[2].x - q[3].x;
    double dy3 = q[0].y - q[1].y + q[2].y - q[3].y;
    double a13 = 0, a23 = 0;
    if (dx3 != 0 || dy3 != 0) {
        double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
        double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
        double den = dx1 * dy2 - dx2 * dy1;
        a13 = (dx3 * dy2 - dx2 * dy3) / den;
        a23 = (dx1 * dy3 - dx3 * dy1) / den;
    }
    t.m_[0][0] = q[1].x - q[0].x + a13 * q[1].x;
    t.m_[0][1] = q[1].y - q[0].y + a13 * q[1].y;
    t.m_[0][2] = a13;
    t.m_[1][0] = q[3].x - q[0].x + a23 * q[3].x;
    t.m_[1][1] = q[3].y - q[0].y + a23 * q[3].y;
    t.m_[1][2] = a23;
    t.m_[2][0] = q[0].x;
    t.m_[2][1] = q[0].y;
    t.m_[2][2] = 1;
    return t;
}

PerspectiveTransform PerspectiveTransform::adjoint() const {
    const auto& a = m_;
    PerspectiveTransform t;
    t.m_[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    t.m_[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    t.m_[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    t.m_[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    t.m_[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    t.m_[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    t.m_[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    t.m_[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    t.m_[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    return t;
}

PerspectiveTransform PerspectiveTransform::then(const PerspectiveTransform& next) const {
    PerspectiveTransform t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += m_[i][k] * next.m_[k][j];
            t.m_[i][j] = s;
        }
    return t;
}

PerspectiveTransform PerspectiveTransform::quadToQuad(const Point from[4], const Point to[4]) {
    // The adjoint inverts up to scale, which a projective map ignores.
    return squareToQuad(from).adjoint().then(squareToQuad(to));
}

}  // namespace ovrin::qr
