#version 130
// Each pair of 8-row blocks exchanges places.
uniform sampler2D textureImage;
in vec2 texture_coordinate;

void main()
{
    float height = float(textureSize(textureImage, 0).y);
    float row = floor(texture_coordinate.t * height);
    float shift = mod(floor(row / 8.0), 2.0) == 0.0 ? 8.0 : -8.0;
    gl_FragColor = texture2D(textureImage, texture_coordinate + vec2(0.0, shift / height));
}
