#version 130
// Per-column fixed-pattern noise with one offset and slope texture per Bayer colour.
uniform sampler2D texMod;
uniform sampler2D texSlopeRed;
uniform sampler2D texSlopeGreen;
uniform sampler2D texSlopeBlue;
uniform int iBayerPattern; // 1 bggr, 2 rggb, 3 gbrg, 4 grbg
in vec2 texture_coordinate;

vec2 Correction(sampler2D slopes)
{
    return vec2(texture2D(slopes, vec2(texture_coordinate.s, 0.25)).r,
                texture2D(slopes, vec2(texture_coordinate.s, 0.75)).r);
}

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    int site = (pixel.x % 2) + 2 * (pixel.y % 2); // 0 even/even, 1 odd x, 2 odd y, 3 both odd
    // 0 red, 1 green, 2 blue for each site, one row per pattern.
    const int kColours[16] = int[16](2, 1, 1, 0, 0, 1, 1, 2, 1, 2, 0, 1, 1, 0, 2, 1);
    int colour = iBayerPattern >= 1 && iBayerPattern <= 4 ? kColours[4 * (iBayerPattern - 1) + site]
                                                         : 1;
    vec2 correction = colour == 0 ? Correction(texSlopeRed)
                    : colour == 2 ? Correction(texSlopeBlue) : Correction(texSlopeGreen);
    vec4 p = texture2D(texMod, texture_coordinate);
    gl_FragColor = p - correction.y * p - correction.x;
}
