"""Makes the data set of bench/national.sh: a study the size of Brazil's 30 m grid.

    /usr/bin/python3 bench/national_data.py BASIN_FOLDER OUT_FOLDER SCALE

BASIN_FOLDER holds the Rio Cotia basin's layers as tav-make-basins writes them. Each
of the seven layers becomes a mosaic as national data sets are distributed: a VRT
(written as gdalbuildvrt writes one) over tiles of 2048 x 2048 pixels, one file per
tile, with no tile where the country has no land. The tiles are symbolic links to a
handful of real tiles per layer (DEFLATE, 256 x 256 blocks, no data 255), so that
the mosaic costs a few megabytes of disk while GDAL opens and decodes every tile as
its own file: tiles inside the country hold data in every pixel (the basin mirrored,
its no data filled along the rows), tiles on the border hold the basin as it is, with its outline.
The land is an outline of Brazil over a box of 147000 x 143000 pixels (times SCALE
on each side). OUT_FOLDER gets the layers' VRTs, study.toml and national.txt (the
box, the tiles and the pixels that hold data in every layer).
"""

import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()

TILE = 2048
BOX = (147000, 143000)  # Brazil's bounding box at 30 m, columns and rows
PIXEL = 30.0
ORIGIN = (2850000.0, 10600000.0)  # SIRGAS 2000 / Brazil Polyconic (EPSG:5880)
ROLES = [("declividade", "Declividade"), ("solo", "Solo"),
         ("cobertura_vegetal", "cobertura_vegetal"), ("clima", "Clima"),
         ("rocha", "Rocha"), ("antropica", "Antropica"), ("app", "APP")]
FULL_VARIANTS = 3

# Brazil's outline, longitude and latitude, clockwise from the north-west.
OUTLINE = [
    (-69.9, 1.1), (-67.0, 2.0), (-64.0, 4.0), (-60.7, 5.2), (-59.5, 1.5), (-56.0, 2.0),
    (-54.0, 2.3), (-51.6, 4.4), (-50.0, 1.0), (-48.5, -1.0), (-44.0, -2.5), (-40.0, -2.9),
    (-37.0, -4.8), (-35.0, -5.5), (-34.8, -7.2), (-35.5, -9.5), (-38.5, -13.0), (-39.0, -17.5),
    (-40.5, -20.5), (-42.0, -23.0), (-45.5, -24.0), (-48.5, -26.5), (-48.8, -28.5),
    (-50.5, -31.0), (-53.4, -33.7), (-53.6, -32.0), (-55.6, -30.9), (-57.6, -30.2),
    (-55.7, -27.6), (-54.6, -25.6), (-54.3, -24.0), (-55.6, -22.5), (-57.9, -22.1),
    (-58.2, -19.8), (-57.5, -18.0), (-58.4, -16.3), (-60.2, -16.2), (-60.4, -13.5),
    (-62.8, -13.0), (-65.3, -11.9), (-65.4, -10.0), (-68.5, -11.0), (-70.5, -11.0),
    (-70.6, -9.5), (-72.8, -9.4), (-73.9, -7.4), (-72.9, -5.2), (-70.0, -4.2), (-69.6, -1.0),
]
WEST, EAST, NORTH, SOUTH = -74.0, -34.7, 5.3, -33.8


def inside_outline(x, y):
    """Whether points (fractions of the box, 0 west/north to 1 east/south) lie on land."""
    lon = WEST + x * (EAST - WEST)
    lat = NORTH - y * (NORTH - SOUTH)
    inside = np.zeros(np.shape(x), dtype=bool)
    n = len(OUTLINE)
    for i in range(n):
        x1, y1 = OUTLINE[i]
        x2, y2 = OUTLINE[(i + 1) % n]
        crosses = (y1 > lat) != (y2 > lat)
        at = x1 + (lat - y1) * (x2 - x1) / np.where(y2 == y1, 1e-12, y2 - y1)
        inside ^= crosses & (lon < at)
    return inside


def mirror(index, n):
    period = 2 * n
    r = index % period
    return np.where(r < n, r, period - 1 - r)


def filled(grades):
    """The basin's no data (255) filled along each row from the nearest grade to its
    left (right, at the row's start); rows without a grade from the row above."""
    valid = (grades >= 1) & (grades <= 5)
    columns = np.arange(grades.shape[1])
    left = np.maximum.accumulate(np.where(valid, columns, -1), axis=1)
    right = np.minimum.accumulate(np.where(valid, columns, grades.shape[1])[:, ::-1], axis=1)[:, ::-1]
    take = np.where(left >= 0, left, np.minimum(right, grades.shape[1] - 1))
    out = np.take_along_axis(grades, take, axis=1)
    for r in range(1, out.shape[0]):
        if not valid[r].any():
            out[r] = out[r - 1]
    for r in range(out.shape[0] - 2, -1, -1):
        if not valid[r].any() and not valid[r + 1].any():
            out[r] = out[r + 1]
    return out


def write_tile(path, values):
    options = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "COMPRESS=DEFLATE"]
    out = gdal.GetDriverByName("GTiff").Create(path, TILE, TILE, 1, gdal.GDT_Byte, options)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(5880)
    out.SetProjection(srs.ExportToWkt())
    out.SetGeoTransform([ORIGIN[0], PIXEL, 0, ORIGIN[1], 0, -PIXEL])
    out.GetRasterBand(1).SetNoDataValue(255)
    out.GetRasterBand(1).WriteArray(values)
    out = None


def main():
    basin, folder, scale = sys.argv[1], sys.argv[2], float(sys.argv[3])
    width, height = round(BOX[0] * scale), round(BOX[1] * scale)
    columns, rows = -(-width // TILE), -(-height // TILE)
    # Land where a tile's centre lies inside the outline, scaled with the box.
    cx = (np.arange(columns) * TILE + TILE / 2) / width
    cy = (np.arange(rows) * TILE + TILE / 2) / height
    land = inside_outline(*np.meshgrid(np.minimum(cx, 1), np.minimum(cy, 1)))
    padded = np.pad(land, 1)
    border = land & ~(padded[:-2, 1:-1] & padded[2:, 1:-1] & padded[1:-1, :-2] & padded[1:-1, 2:])

    os.makedirs(f"{folder}/real", exist_ok=True)
    # Real tiles: variant 0 the basin as it is (the border), 1.. filled (inland), each
    # from its own place in the mirrored basin.
    offsets = [(0, 0), (700, 300), (1500, 900), (300, 1600)][:FULL_VARIANTS + 1]
    valid_all = [np.ones((TILE, TILE), dtype=bool) for _ in offsets]
    for role, name in ROLES:
        bmp = gdal.Open(f"{basin}/{name}.bmp")
        grades = bmp.GetRasterBand(1).ReadAsArray()
        bmp = None
        fill = filled(grades)
        for v, (ox, oy) in enumerate(offsets):
            source = grades if v == 0 else fill
            ys = mirror(np.arange(TILE) + oy, source.shape[0])
            xs = mirror(np.arange(TILE) + ox, source.shape[1])
            values = source[np.ix_(ys, xs)]
            valid_all[v] &= (values >= 1) & (values <= 5)
            write_tile(f"{folder}/real/{role}-{v}.tif", values)

    srs = osr.SpatialReference()
    srs.ImportFromEPSG(5880)
    wkt = srs.ExportToWkt().replace("&", "&amp;").replace('"', "&quot;")
    data_pixels = 0
    present = 0
    variants = np.zeros((rows, columns), dtype=int)
    for r in range(rows):
        for c in range(columns):
            if land[r, c]:
                variants[r, c] = 0 if border[r, c] else 1 + (r * 7 + c * 3) % FULL_VARIANTS
    for role, _ in ROLES:
        os.makedirs(f"{folder}/tiles/{role}", exist_ok=True)
        sources = []
        for r in range(rows):
            for c in range(columns):
                if not land[r, c]:
                    continue
                w = min(TILE, width - c * TILE)
                h = min(TILE, height - r * TILE)
                link = f"tiles/{role}/r{r:03d}c{c:03d}.tif"
                if not os.path.lexists(f"{folder}/{link}"):
                    os.symlink(f"../../real/{role}-{variants[r, c]}.tif", f"{folder}/{link}")
                sources.append(
                    "    <ComplexSource>\n"
                    f'      <SourceFilename relativeToVRT="1">{link}</SourceFilename>\n'
                    "      <SourceBand>1</SourceBand>\n"
                    f'      <SourceProperties RasterXSize="{TILE}" RasterYSize="{TILE}" '
                    'DataType="Byte" BlockXSize="256" BlockYSize="256" />\n'
                    f'      <SrcRect xOff="0" yOff="0" xSize="{w}" ySize="{h}" />\n'
                    f'      <DstRect xOff="{c * TILE}" yOff="{r * TILE}" xSize="{w}" ySize="{h}" />\n'
                    "      <NODATA>255</NODATA>\n"
                    "    </ComplexSource>\n")
                if role == ROLES[0][0]:
                    present += 1
                    data_pixels += int(valid_all[variants[r, c]][:h, :w].sum())
        with open(f"{folder}/{role}.vrt", "w") as vrt:
            vrt.write(f'<VRTDataset rasterXSize="{width}" rasterYSize="{height}">\n'
                      f'  <SRS dataAxisToSRSAxisMapping="1,2">{wkt}</SRS>\n'
                      f"  <GeoTransform>{ORIGIN[0]}, {PIXEL}, 0, {ORIGIN[1]}, 0, {-PIXEL}</GeoTransform>\n"
                      '  <VRTRasterBand dataType="Byte" band="1">\n'
                      "    <NoDataValue>255</NoDataValue>\n"
                      "    <ColorInterp>Gray</ColorInterp>\n"
                      + "".join(sources) +
                      "  </VRTRasterBand>\n</VRTDataset>\n")
    with open(f"{folder}/study.toml", "w") as study:
        study.write(f'name = "Brasil, {width} x {height} pixels de 30 m (mosaicos virtuais)"\n'
                    'model = "tav"\n[layers]\n')
        for role, _ in ROLES:
            study.write(f'{role} = "{role}.vrt"\n')
    with open(f"{folder}/national.txt", "w") as about:
        about.write(f"width {width}\nheight {height}\ntiles {columns * rows}\npresent {present}\n"
                    f"border {int(border.sum())}\nreal {len(offsets)}\ndata {data_pixels}\n")


if __name__ == "__main__":
    main()
