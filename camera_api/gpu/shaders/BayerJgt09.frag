#version 130
// Linear demosaic with the gradient-corrected 5 x 5 filters, then the RGB balance and the
// optional colour-correction matrix.
uniform sampler2D source;
uniform sampler3D usHsvLut3D;
uniform vec3 rgbBalance;
uniform float saturation;
uniform mat3 colorCorrectionMatrix;
uniform int iDoCorrection;
in vec4 center;
in vec4 xCoord;
in vec4 yCoord;

float Fetch(float s, float t)
{
    return texture2D(source, vec2(s, t)).r;
}

void main()
{
    float C = Fetch(center.x, center.y);
    float D = Fetch(xCoord[1], yCoord[1]) + Fetch(xCoord[2], yCoord[1]) +
              Fetch(xCoord[1], yCoord[2]) + Fetch(xCoord[2], yCoord[2]);
    float A = Fetch(center.x, yCoord[0]) + Fetch(center.x, yCoord[3]);
    float B = Fetch(center.x, yCoord[1]) + Fetch(center.x, yCoord[2]);
    float E = Fetch(xCoord[0], center.y) + Fetch(xCoord[3], center.y);
    float F = Fetch(xCoord[1], center.y) + Fetch(xCoord[2], center.y);

    float cross = (4.0 * C + 2.0 * B + 2.0 * F - A - E) / 8.0;
    float checker = (6.0 * C + 2.0 * D - 1.5 * A - 1.5 * E) / 8.0;
    float theta = (5.0 * C - D + 0.5 * A - E + 4.0 * F) / 8.0;
    float phi = (5.0 * C - D - A + 0.5 * E + 4.0 * B) / 8.0;

    vec2 site = mod(floor(center.zw), 2.0); // (x, y) parity from the first red site
    vec3 rgb;
    if (site.y == 0.0)
        rgb = site.x == 0.0 ? vec3(C, cross, checker) : vec3(theta, C, phi);
    else
        rgb = site.x == 0.0 ? vec3(phi, C, theta) : vec3(checker, cross, C);

    rgb *= rgbBalance;
    if (iDoCorrection == 1)
        rgb = colorCorrectionMatrix * rgb;
    gl_FragColor = vec4(rgb, 1.0);
}
