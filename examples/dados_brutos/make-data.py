#!/usr/bin/python3
"""Makes a small data set in the form real downloads come in, for the studies beside it.

Nothing here is on one grid or in one CRS, as with themes downloaded from different
agencies. The area is a basin of about 17 x 17 km in the south of Minas Gerais; the
studies beside this script take SIRGAS 2000 / UTM 23S (EPSG:31983) at 30 m as their
grid, cut to the basin, so that they run on about 600 x 600 pixels:

  dem.tif          heights in metres, Int16, no data -32768: SRTM-like, 1 arc-second
                   in WGS 84 (EPSG:4326), pixel centres on whole arc-seconds as in
                   SRTM's tiles
  uso.tif          land use and cover as MapBiomas legend codes, Byte, 0 no data:
                   MapBiomas-like, WGS 84 at 0.000269494585236 degrees (about 30 m),
                   on a grid of its own
  chuva.tif        annual rainfall in mm, Int16, and
  intensidade.tif  rainfall intensity, mm per month of the rainy season, Float32:
                   both at 30 arc-seconds (about 1 km) in WGS 84, as climate grids
  solos.shp        soil polygons, attribute LEGENDA (SiBCS names with accents),
                   SIRGAS 2000 geographic (EPSG:4674), written in Latin-1 with no
                   .cpg, as many agencies' shapefiles still come
  geologia.gpkg    rock polygons, layer litologia, attribute LITOTIPO, in EPSG:4674
  bacia.gpkg       basin boundaries, attribute NOME: "Rio Pardo", the basin of the
                   studies, and "Ribeirão Fundo" beside it, in EPSG:4674

The themes are synthetic and deterministic: the same files every time.

  /usr/bin/python3 make-data.py [FOLDER]   (default: dados/ beside this script)

It needs python3-gdal and python3-numpy. Installed, the examples are read-only: copy
the folder first (cp -r /usr/share/doc/tav/examples ~/tav-exemplos), or name a FOLDER.
"""
import math
import os
import sys

import numpy as np
from osgeo import gdal, ogr, osr

gdal.UseExceptions()
ogr.UseExceptions()

# The basin's centre, and a local frame in metres around it (east, north) in which
# every theme is drawn; the frame is turned into degrees by the spherical
# approximation, which is all a synthetic landscape needs.
LON0, LAT0 = -46.62, -22.41
M_PER_DEG_LAT = 110_600.0
M_PER_DEG_LON = 111_320.0 * math.cos(math.radians(LAT0))
HALF_SIZE = 11_000.0  # every raster covers +-11 km around the centre

SRTM_PIXEL = 1.0 / 3600.0
MAPBIOMAS_PIXEL = 0.000269494585236
CLIMATE_PIXEL = 30.0 / 3600.0


def srs(epsg):
    s = osr.SpatialReference()
    s.ImportFromEPSG(epsg)
    s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return s


def to_degrees(east, north):
    return LON0 + east / M_PER_DEG_LON, LAT0 + north / M_PER_DEG_LAT


def lonlat_grid(pixel, anchor_lon, anchor_lat):
    """A north-up grid of `pixel` degrees covering the area, its corners on
    anchor + k * pixel; the pixel centres' local east and north in metres."""
    west, south = to_degrees(-HALF_SIZE, -HALF_SIZE)
    east, north = to_degrees(HALF_SIZE, HALF_SIZE)
    x0 = anchor_lon + math.floor((west - anchor_lon) / pixel) * pixel
    y0 = anchor_lat + math.ceil((north - anchor_lat) / pixel) * pixel
    width = int(math.ceil((east - x0) / pixel))
    height = int(math.ceil((y0 - south) / pixel))
    lon = x0 + (np.arange(width) + 0.5) * pixel
    lat = y0 - (np.arange(height) + 0.5) * pixel
    e = (lon[None, :] - LON0) * M_PER_DEG_LON + 0 * lat[:, None]
    n = (lat[:, None] - LAT0) * M_PER_DEG_LAT + 0 * lon[None, :]
    return [x0, pixel, 0.0, y0, 0.0, -pixel], e, n


def write_raster(path, transform, values, data_type, nodata=None, options=()):
    if os.path.exists(path):
        os.remove(path)
    height, width = values.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, width, height, 1, data_type, list(options))
    ds.SetGeoTransform(transform)
    ds.SetSpatialRef(srs(4326))
    band = ds.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(values)
    ds = None


def ring_in_degrees(points):
    ring = ogr.Geometry(ogr.wkbLinearRing)
    for east, north in list(points) + [points[0]]:
        ring.AddPoint_2D(*to_degrees(east, north))
    polygon = ogr.Geometry(ogr.wkbPolygon)
    polygon.AddGeometry(ring)
    return polygon


def write_polygons(path, driver, layer_name, field, polygons, options=()):
    """polygons: (value, [(east, north), ...]), stored in SIRGAS 2000 degrees."""
    base = os.path.splitext(path)[0]
    for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg", ".gpkg"):
        if os.path.exists(base + ext):
            os.remove(base + ext)
    ds = ogr.GetDriverByName(driver).CreateDataSource(path)
    layer = ds.CreateLayer(layer_name, srs(4674), ogr.wkbPolygon, list(options))
    definition = ogr.FieldDefn(field, ogr.OFTString)
    definition.SetWidth(60)
    layer.CreateField(definition)
    for value, points in polygons:
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetField(field, value)
        feature.SetGeometry(ring_in_degrees(points))
        layer.CreateFeature(feature)
    ds = None


def wavy_bands(direction, cuts, values, wobble):
    """Bands across the area at right angles to `direction` (radians, from east), cut
    at the given distances from the centre, each edge bent by a sine."""
    ce, cn = math.cos(direction), math.sin(direction)
    steps = 40
    reach = 1.6 * HALF_SIZE
    along = [-reach + 2 * reach * i / steps for i in range(steps + 1)]

    def edge(offset, k):
        return [(ce * (offset + wobble * math.sin(k + a / 1700.0)) - cn * a,
                 cn * (offset + wobble * math.sin(k + a / 1700.0)) + ce * a) for a in along]

    edges = [edge(-reach, 0)] + [edge(c, k + 1) for k, c in enumerate(cuts)] + [edge(reach, 0)]
    return [(value, edges[n] + list(reversed(edges[n + 1]))) for n, value in enumerate(values)]


def basin_outline(centre_e, centre_n, radius, phase, points=96):
    outline = []
    for i in range(points):
        t = 2 * math.pi * i / points
        r = radius * (1 + 0.12 * math.sin(3 * t + phase) + 0.07 * math.cos(5 * t) + 0.03 * math.sin(11 * t))
        outline.append((centre_e + r * math.cos(t), centre_n + r * math.sin(t)))
    return outline


def valley(e, n):
    """Distance in metres from the main river, which runs north-south and meanders."""
    return np.abs(e - 900 * np.sin(n / 2600.0) - 250 * np.sin(n / 700.0))


def height(e, n):
    """Heights of a dissected plateau draining south along the valley: 0 to about 60 % slope."""
    return (980 + 0.018 * n + 0.006 * np.abs(e)
            + 190 * np.sin(e / 1100.0 + 0.6 * np.sin(n / 1500.0)) * np.cos(n / 1300.0)
            + 70 * np.sin(e / 330.0) * np.sin(n / 410.0)
            - 120 * np.exp(-(valley(e, n) / 900.0) ** 2))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else default_folder()
    os.makedirs(folder, exist_ok=True)

    # SRTM: corners half a pixel off whole arc-seconds, so that centres sit on them.
    transform, e, n = lonlat_grid(SRTM_PIXEL, -47.0 - SRTM_PIXEL / 2, -22.0 + SRTM_PIXEL / 2)
    dem = np.round(height(e, n)).astype(np.int16)
    write_raster(os.path.join(folder, "dem.tif"), transform, dem, gdal.GDT_Int16, -32768,
                 ["COMPRESS=DEFLATE"])

    # MapBiomas-like land use on a grid of its own.
    transform, e, n = lonlat_grid(MAPBIOMAS_PIXEL, -74.0, 5.5)
    uso = np.full(e.shape, 15, dtype=np.uint8)                          # Pastagem
    uso[(e < -5000) & (n > 1500)] = 3                                    # Formação Florestal
    uso[(e > 4500) & (n > 3000)] = 39                                    # Soja
    uso[(e > 4500) & (n <= 3000) & (n > -2500)] = 9                      # Silvicultura
    uso[(e < -3000) & (n < -4000)] = 21                                  # Mosaico de Usos
    uso[(np.abs(e + 1500) < 1800) & (n > 5500)] = 4                      # Formação Savânica
    uso[(np.abs(e - 2500) < 1200) & (np.abs(n - 6500) < 1500)] = 12      # Formação Campestre
    uso[valley(e, n) < 180] = 3                                          # riparian forest
    uso[((e - 1800) ** 2 + (n + 6200) ** 2) < 1100 ** 2] = 24            # Área Urbanizada
    uso[valley(e, n) < 25] = 33                                          # Rio
    uso[((e + 3800) ** 2 / 900 ** 2 + (n - 2000) ** 2 / 500 ** 2) < 1] = 33  # a reservoir
    uso[(e > 9000) & (n > 9000)] = 0                                     # not observed
    write_raster(os.path.join(folder, "uso.tif"), transform, uso, gdal.GDT_Byte, 0,
                 ["TILED=YES", "COMPRESS=DEFLATE"])

    # Climate at about 1 km: wetter up the plateau to the north; the rainy season
    # lasts 6 to 7 months.
    transform, e, n = lonlat_grid(CLIMATE_PIXEL, -180.0, 90.0)
    chuva = 1480 + 0.012 * n - 0.004 * e
    meses = 6.5 + 0.5 * np.tanh(n / 8000.0)
    write_raster(os.path.join(folder, "chuva.tif"), transform, np.round(chuva).astype(np.int16),
                 gdal.GDT_Int16, -32768)
    write_raster(os.path.join(folder, "intensidade.tif"), transform,
                 (chuva / meses).astype(np.float32), gdal.GDT_Float32, -9999)

    # Soils in a Latin-1 shapefile without a .cpg (no code page in the .dbf either).
    gdal.SetConfigOption("SHAPE_ENCODING", "")
    write_polygons(os.path.join(folder, "solos.shp"), "ESRI Shapefile", "solos", "LEGENDA",
                   wavy_bands(0.35, [-6500, -2600, -600, 600, 5200],
                              ["Latossolo Vermelho", "Argissolo Vermelho-Amarelo", "Cambissolo Háplico",
                               "Gleissolo Háplico", "Cambissolo Háplico", "Neossolo Litólico"], 500),
                   ["ENCODING="])
    gdal.SetConfigOption("SHAPE_ENCODING", None)
    recode_dbf_to_latin1(os.path.join(folder, "solos.dbf"))
    os.remove(os.path.join(folder, "solos.cpg"))

    write_polygons(os.path.join(folder, "geologia.gpkg"), "GPKG", "litologia", "LITOTIPO",
                   wavy_bands(-0.5, [-4000, 1500, 6000],
                              ["Granito", "Gnaisse", "Mica xisto", "Arenito"], 800))

    write_polygons(os.path.join(folder, "bacia.gpkg"), "GPKG", "bacias", "NOME",
                   [("Rio Pardo", basin_outline(0, 0, 8200, 0.4)),
                    ("Ribeirão Fundo", basin_outline(16000, 1500, 5000, 1.1))])
    print("Made the raw data of the example studies in " + folder)


def recode_dbf_to_latin1(path):
    """GDAL writes the .dbf's text as given (UTF-8 from Python); rewrite each record's
    text in Latin-1, padded to the field's width, as an old tool would have."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    records = int.from_bytes(data[4:8], "little")
    header = int.from_bytes(data[8:10], "little")
    record_size = int.from_bytes(data[10:12], "little")
    data[1:4] = bytes([95, 7, 26])  # a fixed date of last update: the same bytes every time
    data[29] = 0  # no language driver
    for r in range(records):
        start = header + r * record_size + 1  # after the deletion flag
        text = bytes(data[start:start + record_size - 1]).decode("utf-8").rstrip(" ")
        encoded = text.encode("latin-1")
        data[start:start + record_size - 1] = encoded.ljust(record_size - 1, b" ")
    with open(path, "wb") as f:
        f.write(data)


def default_folder():
    """dados/ beside this script, where the studies look for it, when it can be written."""
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.join(here, "dados")
    if not os.access(folder if os.path.isdir(folder) else here, os.W_OK):
        sys.exit("make-data.py: cannot write into " + folder + "; copy the examples folder to a "
                 "folder of yours and run the copy: cp -r " + os.path.dirname(here) +
                 " ~/tav-exemplos && /usr/bin/python3 ~/tav-exemplos/dados_brutos/make-data.py")
    return folder


if __name__ == "__main__":
    main()
