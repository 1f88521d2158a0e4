/*
 * Builds projective maps in the header's row-vector convention. squareToQuad maps the unit square
 * onto four corners, adjoint inverts a matrix up to scale, and then composes two maps so that the
 * left one applies first. quadToQuad chains these three steps. fit solves an eight-unknown
 * least-squares problem over many point pairs after centring and scaling both sets, then wraps the
 * solution between the normalising and denormalising maps.
 */
#include "qr/reader/geometry.h"

namespace ovrin::qr {

PerspectiveTransform PerspectiveTransform::squareToQuad(const Point q[4]) {
    // Unit square corners (0,0), (1,0), (1,1), (0,1) onto q[0..3].
    PerspectiveTransform t;
    // dx3 and dy3 are both zero exactly when q is a parallelogram; the map is then affine and a13,
    // a23 stay zero. Example: q = (0,0),(2,0),(2,1),(0,1) gives dx3 = 0-2+2-0 = 0 and dy3 =
    // 0-0+1-1 = 0.
    double dx3 = q[0].x - q[1].x + q[2].x - q[3].x;
    double dy3 = q[0].y - q[1].y + q[2].y - q[3].y;
    double a13 = 0, a23 = 0;
    if (dx3 != 0 || dy3 != 0) {
        double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
        double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
        // den is the cross product of the two edges leaving q[2].
        double den = dx1 * dy2 - dx2 * dy1;
        a13 = (dx3 * dy2 - dx2 * dy3) / den;
        a23 = (dx1 * dy3 - dx3 * dy1) / den;
    }
    // Each row is scaled by its w term so that (1,0) lands on q[1]: w = a13 + 1 and x = q[1].x -
    // q[0].x + a13 q[1].x + q[0].x = q[1].x (1 + a13).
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
    // Each entry is a 2x2 cofactor, so the product with m_ is det times the identity; the
    // determinant is never divided out because map divides by w anyway.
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

// A row-vector product m_ * next, so the result maps p through this transform first and then
// through next.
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

std::optional<PerspectiveTransform> PerspectiveTransform::fit(const std::vector<Point>& from,
                                                              const std::vector<Point>& to) {
    size_t n = from.size();
    // With fewer than four pairs, the eight unknowns are not fixed.
    if (n < 4 || to.size() != n) return std::nullopt;
    // Normalise both point sets (centroid at 0, mean distance ~1) so that the
    // normal equations stay well conditioned.
    auto normaliser = [](const std::vector<Point>& pts, Point& centre, double& scale) {
        centre = {};
        for (Point p : pts) centre = centre + p;
        centre = centre * (1.0 / double(pts.size()));
        double d = 0;
        for (Point p : pts) d += distance(p, centre);
        // Scale brings the mean distance to the centre to 1: four points each 2 from the centre
        // give d = 8 and scale 4/8 = 0.5. If all points coincide, d = 0 and the scale stays 1.
        scale = d > 0 ? double(pts.size()) / d : 1;
    };
    Point cf, ct;
    double sf, st;
    normaliser(from, cf, sf);
    normaliser(to, ct, st);
    // Unknowns h0..h7 of X = (h0 x + h1 y + h2) / (h6 x + h7 y + 1),
    // Y = (h3 x + h4 y + h5) / (h6 x + h7 y + 1).
    double ata[8][8] = {}, atb[8] = {};
    for (size_t i = 0; i < n; ++i) {
        double x = (from[i].x - cf.x) * sf, y = (from[i].y - cf.y) * sf;
        double X = (to[i].x - ct.x) * st, Y = (to[i].y - ct.y) * st;
        // Multiplying out the denominator gives two equations per pair that are linear in h, for
        // example h0 x + h1 y + h2 - h6 x X - h7 y X = X. These rows are summed into the normal
        // equations AᵀA h = Aᵀb.
        double rows[2][8] = {{x, y, 1, 0, 0, 0, -x * X, -y * X}, {0, 0, 0, x, y, 1, -x * Y, -y * Y}};
        double rhs[2] = {X, Y};
        for (int r = 0; r < 2; ++r)
            for (int a = 0; a < 8; ++a) {
                atb[a] += rows[r][a] * rhs[r];
                for (int b = 0; b < 8; ++b) ata[a][b] += rows[r][a] * rows[r][b];
            }
    }
    // Gaussian elimination with partial pivoting.
    for (int col = 0; col < 8; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 8; ++r)
            if (std::abs(ata[r][col]) > std::abs(ata[pivot][col])) pivot = r;
        // A near-zero best pivot means the pairs do not determine h, as when all points lie on one
        // line.
        if (std::abs(ata[pivot][col]) < 1e-12) return std::nullopt;
        std::swap(ata[col], ata[pivot]);
        std::swap(atb[col], atb[pivot]);
        // Rows above the pivot are cleared as well as rows below, so ata ends diagonal and each
        // h[i] is a single division. The inner loop starts at col because earlier columns of the
        // pivot row are already zero.
        for (int r = 0; r < 8; ++r) {
            if (r == col) continue;
            double f = ata[r][col] / ata[col][col];
            for (int c = col; c < 8; ++c) ata[r][c] -= f * ata[col][c];
            atb[r] -= f * atb[col];
        }
    }
    double h[8];
    for (int i = 0; i < 8; ++i) h[i] = atb[i] / ata[i][i];

    // Row-vector matrices: normalise `from`, apply h, undo the `to` normalisation.
    PerspectiveTransform pre, core, post;
    pre.m_[0][0] = sf, pre.m_[1][1] = sf, pre.m_[2][0] = -cf.x * sf, pre.m_[2][1] = -cf.y * sf, pre.m_[2][2] = 1;
    // Placed by columns so that [x y 1] * core gives (h0x+h1y+h2, h3x+h4y+h5, h6x+h7y+1), the form
    // map divides out.
    core.m_[0][0] = h[0], core.m_[1][0] = h[1], core.m_[2][0] = h[2];
    core.m_[0][1] = h[3], core.m_[1][1] = h[4], core.m_[2][1] = h[5];
    core.m_[0][2] = h[6], core.m_[1][2] = h[7], core.m_[2][2] = 1;
    // Multiplies by 1/st and adds ct times w, which undoes the `to` normalisation in homogeneous
    // form.
    post.m_[0][0] = 1 / st, post.m_[1][1] = 1 / st, post.m_[2][0] = ct.x, post.m_[2][1] = ct.y, post.m_[2][2] = 1;
    return pre.then(core).then(post);
}

}  // namespace ovrin::qr
