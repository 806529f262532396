#version 130
// Integer demosaic with the gradient-corrected 5 x 5 filters, per-colour scales, gamma and a
// camera-to-RGB matrix.
uniform int uiBayerType; // 1 rows R G / G B, 2 G R / B G, 3 B G / G R, 4 G B / R G
uniform float ufScaleR;
uniform float ufScaleG;
uniform float ufScaleB;
uniform ivec2 texSize;
uniform sampler2D uTexSource;
uniform mat3 umCam2RGB;
uniform float ufGamma;
in vec2 texture_coordinate;

int Odd(int n)
{
    return n & 1;
}

// Colour index by site: 0 red, 1 green on a red row, 2 green on a blue row, 3 blue.
float Scale(int k)
{
    return k == 0 ? ufScaleR : k == 3 ? ufScaleB : ufScaleG;
}

int Sample(int dx, int dy, float scale)
{
    vec2 position = texture_coordinate + vec2(dx, dy) / vec2(texSize);
    return int(texture2D(uTexSource, position).r * 255.0 * scale);
}

void main()
{
    ivec2 p = ivec2(texture_coordinate * vec2(texSize));
    int k = 0;
    if (uiBayerType == 1)
        k = Odd(p.x) + 2 * Odd(p.y);
    else if (uiBayerType == 2)
        k = Odd(p.x + 1) + 2 * Odd(p.y);
    else if (uiBayerType == 3)
        k = Odd(p.x + 1) + 2 * Odd(p.y + 1);
    else if (uiBayerType == 4)
        k = Odd(p.x) + 2 * Odd(p.y + 1);

    float own = Scale(k);
    float horizontal = k == 1 ? ufScaleR : k == 2 ? ufScaleB : ufScaleG;
    float vertical = k == 2 ? ufScaleR : k == 1 ? ufScaleB : ufScaleG;
    float diagonal = k == 3 ? ufScaleR : k == 0 ? ufScaleB : ufScaleG;

    int C = Sample(0, 0, own);
    int Hf = Sample(-2, 0, own) + Sample(2, 0, own);
    int Vf = Sample(0, -2, own) + Sample(0, 2, own);
    int Hn = Sample(-1, 0, horizontal) + Sample(1, 0, horizontal);
    int Vn = Sample(0, -1, vertical) + Sample(0, 1, vertical);
    int Dg = Sample(-1, -1, diagonal) + Sample(1, -1, diagonal) + Sample(-1, 1, diagonal) +
             Sample(1, 1, diagonal);

    int vV = (10 * C - 2 * Dg + 8 * Vn + Hf - 2 * Vf) >> 4;
    int vH = (10 * C - 2 * Dg + 8 * Hn + Vf - 2 * Hf) >> 4;
    int vG = (4 * C + 2 * (Vn + Hn) - (Vf + Hf)) >> 3;
    int vX = (12 * C + 4 * Dg - 3 * (Vf + Hf)) >> 4;

    int red = k == 0 ? C : k == 1 ? vH : k == 2 ? vV : vX;
    int blue = k == 0 ? vX : k == 1 ? vV : k == 2 ? vH : C;
    int green = k == 0 || k == 3 ? vG : C;

    vec3 rgb = pow(vec3(red, green, blue) / 255.0, vec3(ufGamma));
    gl_FragColor = vec4(umCam2RGB * rgb, 1.0);
}
